// BInstanceLock over flock(2). A waiter learns that the holder has ended from
// a pidfd of the holder's recorded process id, readable when that process has
// gone (and with it its lock), and from an inotify watch on the lock file,
// which tells it when a new holder records itself. Both sit in the loop of
// the waiting looper: no thread and no timer waits.
#include "LinuxAdditions.h"

#include "EventLoop.h"
#include "Status.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string parent_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == 0 || slash == std::string::npos)
		return slash == 0 ? "/" : ".";
	return path.substr(0, slash);
}

// Debian 12's C library declares pidfd_open without C linkage for C++: the
// system call is made directly.
int open_pidfd(pid_t pid)
{
	return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

// The wait for another holder to end, in the loop of the looper to be told.
class BInstanceLock::Waiter {
public:
	Waiter(BInstanceLock& lock, tw::EventLoop& loop, BMessenger target, uint32 what)
		: fLock(lock), fLoop(loop), fTarget(target), fWhat(what) {}

	~Waiter()
	{
		ClosePidFd();
		fWatchNotifier.reset();
		if (fWatch >= 0)
			close(fWatch);
	}

	status_t Start()
	{
		// The watch comes first, so that a holder recording itself after the
		// look below is seen.
		fWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		if (fWatch < 0)
			return tw::status_from_errno(errno);
		if (inotify_add_watch(fWatch, fLock.fPath.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0)
			return tw::status_from_errno(errno);
		fWatchNotifier = std::make_unique<tw::Notifier>(fLoop, fWatch, [this] {
			char buffer[4096];
			while (read(fWatch, buffer, sizeof(buffer)) > 0) {
			}
			Check();
		});
		return fWatchNotifier->InitCheck();
	}

	// Takes the lock when it is free, or waits on its recorded holder. When
	// the lock is taken, the target is told and this waiter is gone.
	void Check()
	{
		if (TakeOver())
			return;
		pid_t pid = Holder();
		if (pid == 0 || pid == fWatchedPid || pid == fEndedPid)
			return;
		ClosePidFd();
		int pidFd = open_pidfd(pid);
		if (pidFd < 0) {
			// The recorded holder is gone already; the lock is someone
			// else's, who records itself next.
			fEndedPid = pid;
			TakeOver();
			return;
		}
		fPidFd = pidFd;
		fWatchedPid = pid;
		fPidNotifier = std::make_unique<tw::Notifier>(fLoop, fPidFd, [this] {
			// Readable for good once the process has ended: done with it.
			fEndedPid = fWatchedPid;
			ClosePidFd();
			Check();
		});
		// The recorded process may have ended before its descriptor was
		// taken, and its number gone to another process since.
		TakeOver();
	}

private:
	bool TakeOver()
	{
		if (fLock.TryAcquire() != B_OK)
			return false;
		BMessenger target = fTarget;
		uint32 what = fWhat;
		// Destroys this waiter: nothing of it is touched after.
		fLock.fWaiter.reset();
		target.SendMessage(what);
		return true;
	}

	pid_t Holder() const
	{
		char text[32] = {};
		ssize_t length = pread(fLock.fFd, text, sizeof(text) - 1, 0);
		if (length <= 0)
			return 0;
		char* end;
		long pid = strtol(text, &end, 10);
		if (end == text || (*end != '\n' && *end != '\0') || pid <= 0 || pid > INT32_MAX)
			return 0;
		return static_cast<pid_t>(pid);
	}

	void ClosePidFd()
	{
		fPidNotifier.reset();
		if (fPidFd >= 0)
			close(fPidFd);
		fPidFd = -1;
		fWatchedPid = 0;
	}

	BInstanceLock& fLock;
	tw::EventLoop& fLoop;
	BMessenger fTarget;
	uint32 fWhat;
	int fWatch = -1;
	std::unique_ptr<tw::Notifier> fWatchNotifier;
	int fPidFd = -1;
	std::unique_ptr<tw::Notifier> fPidNotifier;
	pid_t fWatchedPid = 0;
	pid_t fEndedPid = 0;
};

BInstanceLock::BInstanceLock(const char* path)
	: fPath(path != nullptr ? path : "")
{
}

BInstanceLock::~BInstanceLock()
{
	fWaiter.reset();
	if (fFd >= 0)
		close(fFd);
}

status_t BInstanceLock::Open()
{
	if (fFd >= 0)
		return B_OK;
	if (fPath.empty())
		return B_BAD_VALUE;
	// Close-on-exec: a launch command must not carry the lock with it.
	fFd = open(fPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
	if (fFd < 0)
		return tw::status_from_errno(errno);
	struct stat info, directory;
	if (fstat(fFd, &info) != 0 || !S_ISREG(info.st_mode)) {
		close(fFd);
		fFd = -1;
		return B_BAD_VALUE;
	}
	// Made by root in a user's directory (a save done with sudo), the file
	// goes to the directory's owner, who could not open it otherwise.
	if (geteuid() == 0 && stat(parent_of(fPath).c_str(), &directory) == 0
		&& (info.st_uid != directory.st_uid || info.st_gid != directory.st_gid))
		[[maybe_unused]] int ignored = fchown(fFd, directory.st_uid, directory.st_gid);
	return B_OK;
}

status_t BInstanceLock::Take(bool wait)
{
	if (fHeld)
		return B_OK;
	status_t status = Open();
	if (status != B_OK)
		return status;
	int result;
	do
		result = flock(fFd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
	while (result != 0 && errno == EINTR);
	if (result != 0)
		return errno == EWOULDBLOCK ? B_BUSY : tw::status_from_errno(errno);
	fHeld = true;
	RecordHolder();
	return B_OK;
}

status_t BInstanceLock::TryAcquire()
{
	return Take(false);
}

status_t BInstanceLock::Acquire()
{
	return Take(true);
}

void BInstanceLock::Release()
{
	if (!fHeld)
		return;
	flock(fFd, LOCK_UN);
	fHeld = false;
}

void BInstanceLock::RecordHolder()
{
	// Written over the old record, then cut to length, so that a reader sees
	// one whole number at every moment.
	char text[32];
	int length = snprintf(text, sizeof(text), "%d\n", static_cast<int>(getpid()));
	if (pwrite(fFd, text, static_cast<size_t>(length), 0) == length)
		[[maybe_unused]] int ignored = ftruncate(fFd, length);
}

status_t BInstanceLock::AcquireWhenFree(BMessenger target, uint32 what)
{
	if (fHeld) {
		target.SendMessage(what);
		return B_OK;
	}
	tw::EventLoop* loop = tw::loop_of(target);
	if (loop == nullptr)
		return B_NO_INIT;
	status_t status = Open();
	if (status != B_OK)
		return status;
	fWaiter = std::make_unique<Waiter>(*this, *loop, target, what);
	status = fWaiter->Start();
	if (status != B_OK) {
		fWaiter.reset();
		return status;
	}
	fWaiter->Check();
	return B_OK;
}
