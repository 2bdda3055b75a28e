// start_command(): commands that run beside the loop. Each child is watched
// through a pidfd in the loop of the one to be told; when the pidfd becomes
// readable the child has ended, and waitid(P_PIDFD) reaps exactly that child.
// Nothing here waits for "any child": another part of the process (the
// editor's backup through system()) waits for a child of its own by its id,
// and must find it still there.
#include "LinuxAdditions.h"

#include "EventLoop.h"
#include "Message.h"
#include "Messenger.h"
#include "Shell.h"
#include "Status.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace {

// Debian 12's C library declares pidfd_open without C linkage for C++: the
// system call itself is the portable way.
int open_pidfd(pid_t pid)
{
	return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The wait status that waitpid() would have given for what waitid() tells.
int wait_status(const siginfo_t& info)
{
	switch (info.si_code) {
		case CLD_EXITED:
			return (info.si_status & 0xff) << 8;
		case CLD_KILLED:
			return info.si_status & 0x7f;
		case CLD_DUMPED:
			return (info.si_status & 0x7f) | 0x80;
		default:
			return 0;
	}
}

void tell(const BMessenger& target, const BMessage& ended, int status)
{
	BMessage message(ended);
	message.AddInt32("status", status);
	if (status != -1 && WIFEXITED(status))
		message.AddInt32("exit status", WEXITSTATUS(status));
	else if (status != -1 && WIFSIGNALED(status))
		message.AddInt32("signal", WTERMSIG(status));
	target.SendMessage(&message);
}

// The running children of one loop.
class ChildWatch {
public:
	explicit ChildWatch(tw::EventLoop& loop) : fLoop(loop) {}
	~ChildWatch()
	{
		// The children go on; only the watch on them ends.
		for (auto& [fd, child] : fChildren) {
			child.notifier.reset();
			close(fd);
		}
	}

	status_t Add(int pidFd, const BMessenger& target, const BMessage& ended)
	{
		Child& child = fChildren[pidFd];
		child.target = target;
		child.ended = ended;
		child.notifier = std::make_unique<tw::Notifier>(fLoop, pidFd, [this, pidFd] {
			Reap(pidFd);
		});
		status_t status = child.notifier->InitCheck();
		if (status != B_OK) {
			child.notifier.reset();
			fChildren.erase(pidFd);
		}
		return status;
	}

private:
	struct Child {
		BMessenger target;
		BMessage ended;
		std::unique_ptr<tw::Notifier> notifier;
	};

	void Reap(int pidFd)
	{
		auto found = fChildren.find(pidFd);
		if (found == fChildren.end())
			return;
		siginfo_t info = {};
		if (waitid(P_PIDFD, static_cast<id_t>(pidFd), &info,
				WEXITED | WNOHANG) != 0) {
			if (errno == EINTR || errno == EAGAIN)
				return;
			// ECHILD: someone else took it; nothing is left to wait for.
			info.si_pid = -1;
		}
		// A wake-up with nothing ended yet.
		if (info.si_pid == 0)
			return;
		BMessenger target = found->second.target;
		BMessage ended = found->second.ended;
		// The notifier goes from within its own callback, which it allows.
		fChildren.erase(found);
		close(pidFd);
		if (info.si_pid > 0)
			tell(target, ended, wait_status(info));
	}

	tw::EventLoop& fLoop;
	std::map<int, Child> fChildren;
};

} // namespace

status_t start_command(const char* command, const char* const* environment,
	const BMessenger& target, const BMessage& ended)
{
	if (command == nullptr)
		return B_BAD_VALUE;
	tw::EventLoop* loop = tw::loop_of(target);
	if (loop == nullptr)
		return B_NO_INIT;

	pid_t child = tw::start_shell(command, environment);
	if (child < 0)
		return tw::status_from_errno(errno);
	// The child cannot be reaped by anyone else before its pidfd is open: it
	// stays a zombie until waited for, and only this watch waits for it.
	// A pidfd is close-on-exec from the start.
	int pidFd = open_pidfd(child);
	if (pidFd >= 0
		&& loop->Service<ChildWatch>().Add(pidFd, target, ended) == B_OK)
		return B_OK;
	if (pidFd >= 0)
		close(pidFd);
	// Without a pidfd (out of descriptors) the command is waited for here,
	// as system() would: better late than a zombie that nobody reaps.
	int status;
	while (waitpid(child, &status, 0) < 0) {
		if (errno != EINTR) {
			status = -1;
			break;
		}
	}
	tell(target, ended, status);
	return B_OK;
}
