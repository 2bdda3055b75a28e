// BInstanceLock over flock(2), on "<name>.lock" in $XDG_RUNTIME_DIR, or in the
// user's settings directory when there is no runtime directory. The kernel
// drops an flock when its holder ends.
#include "LinuxAdditions.h"

#include "Directory.h"
#include "FindDirectory.h"
#include "Path.h"
#include "Status.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// $XDG_RUNTIME_DIR is private to the user and gone at logout; the settings
// directory is the next best place that is the user's alone.
status_t lock_directory(BPath* path)
{
	const char* runtime = getenv("XDG_RUNTIME_DIR");
	struct stat info;
	if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0
		&& S_ISDIR(info.st_mode) && info.st_uid == getuid())
		return path->SetTo(runtime);
	return find_directory(B_USER_SETTINGS_DIRECTORY, path, true);
}

} // namespace

BInstanceLock::BInstanceLock(const char* name)
	: fName(name != nullptr ? name : "")
{
}

BInstanceLock::~BInstanceLock()
{
	if (fFd >= 0)
		close(fFd);
}

status_t BInstanceLock::TryAcquire()
{
	if (fHeld)
		return B_OK;
	if (fName.empty() || fName.find('/') != std::string::npos)
		return B_BAD_VALUE;
	if (fFd < 0) {
		BPath directory;
		status_t status = lock_directory(&directory);
		if (status != B_OK)
			return status;
		BPath path(directory.Path(), (fName + ".lock").c_str());
		// Close-on-exec: a launch command must not carry the lock with it.
		fFd = open(path.Path(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
		if (fFd < 0)
			return tw::status_from_errno(errno);
	}
	if (flock(fFd, LOCK_EX | LOCK_NB) != 0)
		return errno == EWOULDBLOCK ? B_BUSY : tw::status_from_errno(errno);
	fHeld = true;
	return B_OK;
}
