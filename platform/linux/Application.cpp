// BApplication: the looper of the main thread, serving one epoll set.
#include "Application.h"

#include "AppDefs.h"
#include "EventLoop.h"
#include "LooperAccess.h"
#include "Message.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

BApplication* be_app = nullptr;

namespace {

// Posted by Quit() from a thread other than the loop's.
const uint32 kQuitLoop = 0x5F514954; // '_QIT'

sigset_t quit_signals()
{
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGTERM);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGHUP);
	return signals;
}

} // namespace

BApplication::BApplication(const char* signature)
	: BLooper("application"),
	  fLoop(std::make_unique<tw::EventLoop>()),
	  fSignature(signature != nullptr ? signature : "")
{
	be_app = this;

	// Output reaches a pipe or the journal before the loop sleeps again (the
	// event loop flushes it) and before a command runs: a line at a time, the
	// lines of one re-apply were a write(2) each, hundreds of them.
	setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
	// A reader of our output that goes away must not kill us before the links
	// are removed; writes then fail quietly instead.
	signal(SIGPIPE, SIG_IGN);
	// Children are waited for by their own id (commands, the editor's
	// backup): with SIGCHLD ignored, as a parent may leave it across exec,
	// the kernel would reap them first and how they ended would be lost.
	signal(SIGCHLD, SIG_DFL);

	// The quit signals are read from a signalfd in the loop. Blocking them here,
	// before any other thread exists, makes every later thread inherit the mask.
	sigset_t signals = quit_signals();
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
	fSignalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
	tw::LooperAccess::SetEventLoop(this, fLoop.get());
}

BApplication::~BApplication()
{
	// Messengers to this looper may outlive it; none of them leads to the
	// loop any more.
	tw::LooperAccess::SetEventLoop(this, nullptr);
	if (fSignalFd >= 0)
		close(fSignalFd);
	if (be_app == this)
		be_app = nullptr;
}

thread_id BApplication::Run()
{
	tw::LooperAccess::SetThread(this, gettid());
	// The queue and the quit signals wait in the loop while it runs: what
	// comes before Run() or after it ends waits for the next run.
	tw::Notifier queue(*fLoop, tw::LooperAccess::QueueDescriptor(*this),
		[this] { tw::LooperAccess::DispatchQueued(this); });
	// Without a signalfd (-1) the notifier stays out of the loop.
	tw::Notifier signals(*fLoop, fSignalFd, [this] { DispatchSignals(); });
	// The loop handles what is posted while it is awake before it sleeps
	// again, without a wake-up through the queue's descriptor.
	fLoop->ServeQueue(&tw::LooperAccess::Queue(*this),
		[this] { tw::LooperAccess::DispatchQueued(this); });

	ReadyToRun();
	// Messages posted before or during the ready sequence wait in the queue
	// and are handled by the loop like all others.
	while (!tw::LooperAccess::IsQuitting(*this)) {
		status_t status = fLoop->RunOnce(-1);
		if (status != B_OK && status != B_TIMED_OUT)
			break;
	}
	// What is posted from now on signals the queue's descriptor again, for
	// the next run.
	fLoop->ServeQueue(nullptr, nullptr);
	return Thread();
}

void BApplication::DispatchSignals()
{
	signalfd_siginfo info;
	bool quit = false;
	while (read(fSignalFd, &info, sizeof(info)) == sizeof(info))
		quit = true;
	if (quit)
		PostMessage(B_QUIT_REQUESTED);
}

void BApplication::Quit()
{
	if (Thread() < 0 || Thread() == gettid()) {
		BLooper::Quit();
		return;
	}
	PostMessage(kQuitLoop);
}

void BApplication::ReadyToRun()
{
}

void BApplication::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (message->what == kQuitLoop && handler == this) {
		Quit();
		return;
	}
	BLooper::DispatchMessage(message, handler);
}

status_t BApplication::GetAppInfo(app_info* info) const
{
	if (info == nullptr)
		return B_BAD_VALUE;
	char path[PATH_MAX];
	ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (length < 0)
		return B_ENTRY_NOT_FOUND;
	path[length] = '\0';
	info->thread = Thread();
	info->team = getpid();
	info->ref.path.SetTo(path);
	strncpy(info->signature, fSignature.c_str(), sizeof(info->signature) - 1);
	info->signature[sizeof(info->signature) - 1] = '\0';
	info->flags = B_MULTIPLE_LAUNCH;
	return B_OK;
}

