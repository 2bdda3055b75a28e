// BSymLink: a symbolic link opened as itself, and what it holds.
#include "Directory.h"
#include "StoragePaths.h"
#include "SymLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using tw::absolute_path;
using tw::last_error;

// Opens a symbolic link without following it and reads its target through the held descriptor.
// SetTo leaves its outcome in fStatus, which ReadLink checks before it touches fFd. A relative
// path is opened against the directory's descriptor, while the directory's fPath only supplies the
// text kept in fPath.
status_t BSymLink::SetTo(const BDirectory* directory, const char* path)
{
	Unset();
	if (path == nullptr || path[0] == '\0' || (path[0] != '/' && directory == nullptr))
		return fStatus = B_BAD_VALUE;
	std::string absolute;
	int at = AT_FDCWD;
	if (path[0] == '/') {
		status_t status = absolute_path(path, &absolute);
		if (status != B_OK)
			return fStatus = status;
	} else {
		if (directory->InitCheck() != B_OK)
			return fStatus = directory->InitCheck();
		at = directory->fFd;
		status_t status = absolute_path((directory->fPath + "/" + path).c_str(), &absolute);
		if (status != B_OK)
			return fStatus = status;
	}
	// O_PATH with O_NOFOLLOW opens the link itself.
	fFd = openat(at, path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
	if (fFd < 0)
		return fStatus = last_error();
	struct stat info;
	// The error is taken before Unset runs, as calls made there could change errno.
	status_t status = fstat(fFd, &info) != 0 ? last_error()
		: !S_ISLNK(info.st_mode) ? B_BAD_TYPE : B_OK;
	if (status != B_OK) {
		Unset();
		return fStatus = status;
	}
	fPath = absolute;
	return fStatus = B_OK;
}

ssize_t BSymLink::ReadLink(char* buffer, size_t size) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (buffer == nullptr || size == 0)
		return B_BAD_VALUE;
	// An empty name reads the link the descriptor holds.
	ssize_t length = readlinkat(fFd, "", buffer, size);
	if (length < 0)
		return last_error();
	// readlinkat cuts a long target silently and adds no terminator, so a full buffer counts as
	// too small: five characters need a size of six.
	if (static_cast<size_t>(length) >= size)
		return B_NAME_TOO_LONG;
	buffer[length] = '\0';
	return length;
}
