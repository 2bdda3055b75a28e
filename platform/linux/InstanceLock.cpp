// BInstanceLock over open-file-description locks (fcntl F_OFD_SETLK): they
// belong to the opened file, so two opens in one process exclude each other,
// and F_OFD_GETLK asks whether one is held without taking it.
//
// A waiter learns that the holder has ended from a pidfd of the holder's
// recorded process id, readable when that process has gone (and with it its
// lock), and from inotify watches on the lock file, which tell it when a new
// holder records itself, and on its directory and the directory above, which
// tell it when the path comes to name another file or none. All of them sit
// in the loop of the waiting looper: no thread and no timer waits.
#include "LinuxAdditions.h"

#include "EventLoop.h"
#include "Status.h"

#include <Message.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

std::string leaf_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Debian 12's C library declares pidfd_open without C linkage for C++: the
// system call is made directly.
int open_pidfd(pid_t pid)
{
	return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A file as the system knows it, whatever its name.
struct Identity {
	dev_t device = 0;
	ino_t node = 0;
	bool known = false;

	bool operator==(const Identity& other) const
	{
		return known == other.known && (!known || (device == other.device && node == other.node));
	}
	bool operator!=(const Identity& other) const { return !(*this == other); }
};

Identity identity_of(const struct stat& info)
{
	Identity identity;
	identity.device = info.st_dev;
	identity.node = info.st_ino;
	identity.known = true;
	return identity;
}

// Opens what the path names as a lock file: never through a symbolic link at
// the path, and only a regular file. With create, opens it for writing and
// makes it when missing.
status_t open_lock_file(const std::string& path, bool create, int* fd)
{
	int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_RDWR | O_CREAT : O_RDONLY);
	// Close-on-exec: a launch command must not carry the lock with it.
	int opened = open(path.c_str(), flags, 0600);
	if (opened < 0)
		return tw::status_from_errno(errno);
	struct stat info;
	if (fstat(opened, &info) != 0) {
		status_t status = tw::status_from_errno(errno);
		close(opened);
		return status;
	}
	if (!S_ISREG(info.st_mode)) {
		bool directory = S_ISDIR(info.st_mode);
		close(opened);
		return directory ? B_IS_A_DIRECTORY : B_BAD_VALUE;
	}
	// Made by root in a user's directory (a save done with sudo), the file
	// goes to the directory's owner, who could not open it otherwise.
	struct stat directory;
	if (create && geteuid() == 0 && stat(parent_of(path).c_str(), &directory) == 0
		&& (info.st_uid != directory.st_uid || info.st_gid != directory.st_gid))
		[[maybe_unused]] int ignored = fchown(opened, directory.st_uid, directory.st_gid);
	*fd = opened;
	return B_OK;
}

// Whether path names the opened file fd, itself a regular file.
bool path_names(const std::string& path, int fd)
{
	struct stat atPath, opened;
	return lstat(path.c_str(), &atPath) == 0 && S_ISREG(atPath.st_mode)
		&& fstat(fd, &opened) == 0 && atPath.st_dev == opened.st_dev
		&& atPath.st_ino == opened.st_ino;
}

struct flock whole_file(short type)
{
	struct flock lock = {};
	lock.l_type = type;
	lock.l_whence = SEEK_SET;
	lock.l_start = 0;
	lock.l_len = 0;
	return lock;
}

// The byte of the lock file's directory that a holder keeps a shared lock on
// while it holds the lock: it tells others that a holder lives even while
// nothing it could lock stands at the path. Each lock name has its own byte.
struct flock beacon_range(const std::string& path, short type)
{
	uint32_t hash = 2166136261u;
	for (unsigned char c : leaf_of(path))
		hash = (hash ^ c) * 16777619u;
	struct flock lock = whole_file(type);
	lock.l_start = static_cast<off_t>(hash & 0x7fffffff);
	lock.l_len = 1;
	return lock;
}

int open_directory_of(const std::string& path)
{
	return open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether a holder keeps its sign on the directory the path is in now.
bool beacon_held(const std::string& path)
{
	int directory = open_directory_of(path);
	if (directory < 0)
		return false;
	struct flock lock = beacon_range(path, F_WRLCK);
	bool held = fcntl(directory, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
	close(directory);
	return held;
}

} // namespace

// The wait for the lock to come free, in the loop of the looper to be told.
class BInstanceLock::Waiter {
public:
	Waiter(BInstanceLock& lock, tw::EventLoop& loop, BMessenger target, uint32 what)
		: fLock(lock), fLoop(loop), fTarget(target), fWhat(what) {}

	~Waiter()
	{
		ClosePidFd();
		CloseWatches();
		if (fFileFd >= 0)
			close(fFileFd);
	}

	// Follows the path as it is now; tries the lock and waits on its holder.
	// When the lock is taken, the target is told and this waiter is gone.
	void Check()
	{
		if (!Refresh())
			return;
		pid_t pid = Holder();
		if (pid != 0 && pid != fWatchedPid && pid != fEndedPid && pid != getpid()) {
			int pidFd = open_pidfd(pid);
			// A recorded holder that is gone already frees nothing by itself:
			// the lock is someone else's, who records itself next, or free.
			if (pidFd >= 0) {
				ClosePidFd();
				fPidFd = pidFd;
				fWatchedPid = pid;
				fPidNotifier = std::make_unique<tw::Notifier>(fLoop, fPidFd, [this] {
					// Readable for good once the process has ended: done with it.
					fEndedPid = fWatchedPid;
					ClosePidFd();
					Check();
				});
			}
		}
		// While a live holder is known, only its end frees the lock: a path
		// that names a new file meanwhile is that holder's to take again, and
		// a try now could take it first and leave two instances each thinking
		// it manages. The first look tries all the same, for a holder that
		// ended before its descriptor was taken and whose number went to
		// another process since.
		// Without a live holder known, a holder may still be alive that
		// keeps an older file while nothing it could lock stood at the path:
		// its sign on the directory says so, and it takes the lock at the
		// path again itself, recording itself for this waiter to follow.
		bool mayTry = fWatchedPid == 0 ? !beacon_held(fLock.fPath) : !fTried;
		fTried = true;
		if (mayTry)
			TryTake();
	}

private:
	// The watched places: the lock file, its directory, and above that the
	// directory holding it (or, while it is missing, the nearest one there
	// is) with the one name in it that matters.
	struct Layout {
		Identity file;
		Identity directory;
		std::string above;
		std::string aboveName;
		Identity aboveIdentity;

		bool operator==(const Layout& other) const
		{
			return file == other.file && directory == other.directory && above == other.above
				&& aboveName == other.aboveName && aboveIdentity == other.aboveIdentity;
		}
	};

	// Looks at the path and moves the watches where it now leads. The file
	// the path names is kept open, for its record of the holder. False when
	// this waiter is gone.
	bool Refresh()
	{
		for (int round = 0; round < 16; round++) {
			Layout now = Look();
			if (fWatch >= 0 && now == fLayout)
				return true;
			if (!Rewatch(now))
				return true;
		}
		return true;
	}

	Layout Look()
	{
		Layout layout;
		int fd;
		struct stat info;
		if (open_lock_file(fLock.fPath, false, &fd) == B_OK && fstat(fd, &info) == 0) {
			layout.file = identity_of(info);
			if (layout.file != fFile) {
				if (fFileFd >= 0)
					close(fFileFd);
				fFileFd = fd;
				fFile = layout.file;
			} else {
				close(fd);
			}
		} else if (fFileFd >= 0) {
			close(fFileFd);
			fFileFd = -1;
			fFile = Identity();
		}
		std::string directory = parent_of(fLock.fPath);
		if (stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
			layout.directory = identity_of(info);
			layout.above = parent_of(directory);
			layout.aboveName = leaf_of(directory);
		} else {
			// The nearest directory there is, and the name below it on the way.
			std::string at = directory;
			layout.aboveName = leaf_of(at);
			layout.above = parent_of(at);
			while (layout.above != at && (stat(layout.above.c_str(), &info) != 0
					|| !S_ISDIR(info.st_mode))) {
				at = layout.above;
				layout.aboveName = leaf_of(at);
				layout.above = parent_of(at);
			}
		}
		if (stat(layout.above.c_str(), &info) == 0)
			layout.aboveIdentity = identity_of(info);
		return layout;
	}

	bool Rewatch(const Layout& layout)
	{
		CloseWatches();
		fWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		if (fWatch < 0)
			return false;
		const uint32_t names = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
			| IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
		if (fFileFd >= 0) {
			// Through the descriptor: the very file opened, whatever the path
			// names by now.
			char self[64];
			snprintf(self, sizeof(self), "/proc/self/fd/%d", fFileFd);
			fFileWatch = inotify_add_watch(fWatch, self, IN_MODIFY | IN_CLOSE_WRITE);
		}
		if (layout.directory.known)
			fDirectoryWatch = inotify_add_watch(fWatch, parent_of(fLock.fPath).c_str(), names);
		if (layout.aboveIdentity.known)
			fAboveWatch = inotify_add_watch(fWatch, layout.above.c_str(), names);
		fLayout = layout;
		fAboveName = layout.aboveName;
		fWatchNotifier = std::make_unique<tw::Notifier>(fLoop, fWatch, [this] { Drain(); });
		return fWatchNotifier->InitCheck() == B_OK;
	}

	void CloseWatches()
	{
		fWatchNotifier.reset();
		if (fWatch >= 0)
			close(fWatch);
		fWatch = -1;
		fFileWatch = fDirectoryWatch = fAboveWatch = -1;
	}

	// Reads the events; any that concerns the lock's path is one more look.
	void Drain()
	{
		alignas(struct inotify_event) char buffer[4096];
		bool relevant = false;
		ssize_t length;
		while ((length = read(fWatch, buffer, sizeof(buffer))) > 0) {
			for (ssize_t at = 0; at < length;) {
				const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
				at += static_cast<ssize_t>(sizeof(*event) + event->len);
				const char* name = event->len > 0 ? event->name : nullptr;
				if (event->wd == fFileWatch || (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)))
					relevant = true;
				else if (event->wd == fDirectoryWatch)
					relevant = relevant || name == nullptr || leaf_of(fLock.fPath) == name;
				else if (event->wd == fAboveWatch)
					relevant = relevant || name == nullptr || fAboveName == name;
			}
		}
		if (relevant)
			Check();
	}

	void TryTake()
	{
		status_t status = fLock.TakeAtPath(false);
		if (status == B_OK) {
			BMessenger target = fTarget;
			uint32 what = fWhat;
			// Destroys this waiter: nothing of it is touched after.
			fLock.fWaiter.reset();
			target.SendMessage(what);
			return;
		}
		if (status != B_BUSY && status != fReported) {
			fReported = status;
			BMessage message(fWhat);
			message.AddInt32("error", status);
			fTarget.SendMessage(&message);
		}
	}

	pid_t Holder() const
	{
		if (fFileFd < 0)
			return 0;
		char text[32] = {};
		ssize_t length = pread(fFileFd, text, sizeof(text) - 1, 0);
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
	// The file the path named at the last look, opened for its record.
	int fFileFd = -1;
	Identity fFile;
	int fWatch = -1;
	int fFileWatch = -1;
	int fDirectoryWatch = -1;
	int fAboveWatch = -1;
	std::string fAboveName;
	Layout fLayout;
	std::unique_ptr<tw::Notifier> fWatchNotifier;
	int fPidFd = -1;
	std::unique_ptr<tw::Notifier> fPidNotifier;
	pid_t fWatchedPid = 0;
	pid_t fEndedPid = 0;
	bool fTried = false;
	// The last reason sent, so that each is sent once.
	status_t fReported = B_OK;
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
	if (fBeacon >= 0)
		close(fBeacon);
}

status_t BInstanceLock::Take(bool wait, bool yieldToHolder, int* fd)
{
	if (fPath.empty())
		return B_BAD_VALUE;
	// A file the path no longer names once it is locked (deleted or renamed
	// over meanwhile) is no lock: the path is opened again.
	for (int attempt = 0; attempt < 100; attempt++) {
		int opened;
		status_t status = open_lock_file(fPath, true, &opened);
		if (status != B_OK)
			return status;
		// A free file while a living holder's sign is on the directory: that
		// holder's lock file was just taken from the path, and it takes the
		// new one itself. Taking it first would leave two instances that each
		// think they manage until one of them notices.
		if (yieldToHolder && beacon_held(fPath)) {
			close(opened);
			return B_BUSY;
		}
		struct flock lock = whole_file(F_WRLCK);
		int result;
		do
			result = fcntl(opened, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
		while (result != 0 && errno == EINTR);
		if (result != 0) {
			int error = errno;
			close(opened);
			return error == EAGAIN || error == EACCES ? B_BUSY : tw::status_from_errno(error);
		}
		if (path_names(fPath, opened)) {
			*fd = opened;
			return B_OK;
		}
		close(opened);
	}
	return B_BUSY;
}

status_t BInstanceLock::TakeAtPath(bool wait)
{
	if (fHeld)
		return B_OK;
	int fd;
	status_t status = Take(wait, !wait, &fd);
	if (status != B_OK)
		return status;
	if (fFd >= 0)
		close(fFd);
	fFd = fd;
	fHeld = true;
	RecordHolder();
	SetBeacon();
	return B_OK;
}

void BInstanceLock::SetBeacon()
{
	int directory = open_directory_of(fPath);
	struct flock lock = beacon_range(fPath, F_RDLCK);
	if (directory >= 0 && fcntl(directory, F_OFD_SETLK, &lock) != 0) {
		close(directory);
		directory = -1;
	}
	// Set on the new directory before the old one's is let go.
	if (fBeacon >= 0)
		close(fBeacon);
	fBeacon = directory;
}

status_t BInstanceLock::TryAcquire()
{
	return TakeAtPath(false);
}

status_t BInstanceLock::Acquire()
{
	return TakeAtPath(true);
}

void BInstanceLock::Release()
{
	if (!fHeld)
		return;
	// Closing the only descriptor of the opened file drops its lock.
	close(fFd);
	fFd = -1;
	if (fBeacon >= 0)
		close(fBeacon);
	fBeacon = -1;
	fHeld = false;
}

status_t BInstanceLock::Reassert()
{
	if (!fHeld)
		return B_NO_INIT;
	if (path_names(fPath, fFd))
		return B_OK;
	int fd;
	status_t status = Take(false, false, &fd);
	if (status == B_OK) {
		close(fFd);
		fFd = fd;
		RecordHolder();
		SetBeacon();
	} else if (status == B_BUSY) {
		Release();
	}
	return status;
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
	if (fPath.empty())
		return B_BAD_VALUE;
	tw::EventLoop* loop = tw::loop_of(target);
	if (loop == nullptr)
		return B_NO_INIT;
	fWaiter = std::make_unique<Waiter>(*this, *loop, target, what);
	fWaiter->Check();
	return B_OK;
}

status_t BInstanceLock::IsLockedAt(const char* path, bool* held)
{
	*held = false;
	if (path == nullptr || path[0] == '\0')
		return B_BAD_VALUE;
	int fd;
	status_t status = open_lock_file(path, false, &fd);
	if (status == B_ENTRY_NOT_FOUND)
		return B_OK;
	if (status != B_OK)
		return status;
	// Asks for the lock a holder takes; the answer names a conflicting one,
	// or none. Nothing is taken.
	struct flock lock = whole_file(F_WRLCK);
	status = fcntl(fd, F_OFD_GETLK, &lock) == 0 ? B_OK : tw::status_from_errno(errno);
	close(fd);
	if (status == B_OK)
		*held = lock.l_type != F_UNLCK;
	return status;
}
