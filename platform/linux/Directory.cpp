// BDirectory: an opened directory, its listing and the links made in it; and
// create_directory.
#include "Directory.h"
#include "Entry.h"
#include "StoragePaths.h"
#include "SymLink.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

using tw::absolute_path;
using tw::has_dot_component;
using tw::is_directory;
using tw::last_error;

status_t BDirectory::SetTo(const char* path)
{
	Unset();
	// First without following any symbolic link on the way: where that
	// opens, the path it was opened by is the directory's real path, which
	// a link made in it records (BMadeLink) without asking the kernel for
	// it. A path with "." or ".." in it, or a link on the way, is opened as
	// given, links and all.
	std::string absolute;
	if (absolute_path(path, &absolute) == B_OK && !has_dot_component(absolute)) {
		struct open_how how = {};
		how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
		how.resolve = RESOLVE_NO_SYMLINKS;
		long fd = syscall(SYS_openat2, AT_FDCWD, absolute.c_str(), &how, sizeof(how));
		if (fd >= 0) {
			fFd = static_cast<int>(fd);
			fPath = absolute;
			fPathIsReal = true;
			return fStatus = B_OK;
		}
		// Missing, not a directory, not allowed: the open that follows
		// links says the same.
		if (errno == ENOENT || errno == ENOTDIR || errno == EACCES)
			return fStatus = last_error();
	}
	return OpenPath(path, O_PATH | O_DIRECTORY, 0);
}

BDirectory::~BDirectory()
{
	Unset();
}

struct BDirectory::Listing {
	DIR* stream;
};

void BDirectory::Unset()
{
	fPathIsReal = false;
	if (fListing != nullptr) {
		closedir(fListing->stream);
		delete fListing;
	}
	fListing = nullptr;
	BNode::Unset();
}

status_t BDirectory::GetNextEntry(BEntry* entry)
{
	if (entry == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	if (fListing == nullptr) {
		// A descriptor of its own, so that the listing's position is not the
		// directory's.
		int fd = openat(fFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0)
			return last_error();
		DIR* stream = fdopendir(fd);
		if (stream == nullptr) {
			status_t status = last_error();
			close(fd);
			return status;
		}
		fListing = new Listing{stream};
	}
	for (;;) {
		errno = 0;
		struct dirent* found = readdir(fListing->stream);
		if (found == nullptr)
			return errno != 0 ? last_error() : B_ENTRY_NOT_FOUND;
		if (strcmp(found->d_name, ".") == 0 || strcmp(found->d_name, "..") == 0)
			continue;
		return entry->SetTo((fPath + "/" + found->d_name).c_str());
	}
}

status_t BDirectory::CreateSymLink(const char* path, const char* linkToPath, BSymLink* link)
{
	if (fStatus != B_OK)
		return fStatus;
	if (path == nullptr || path[0] == '\0' || linkToPath == nullptr)
		return B_BAD_VALUE;
	if (symlinkat(linkToPath, fFd, path) != 0)
		return last_error();
	if (link != nullptr)
		link->SetTo(this, path);
	return B_OK;
}

status_t BDirectory::Sync()
{
	if (fStatus != B_OK)
		return fStatus;
	int fd = openat(fFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return last_error();
	status_t status = fsync(fd) == 0 ? B_OK : last_error();
	close(fd);
	return status;
}

status_t create_directory(const char* path, mode_t mode)
{
	std::string absolute;
	status_t status = absolute_path(path, &absolute);
	if (status != B_OK)
		return status;
	for (size_t slash = 1; slash != std::string::npos; ) {
		slash = absolute.find('/', slash + 1);
		std::string part = absolute.substr(0, slash);
		if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
			return last_error();
	}
	return is_directory(absolute) ? B_OK : B_NOT_A_DIRECTORY;
}
