// BEntry: a name in the file system, by its path or by a name in an opened
// directory, whether or not anything stands there.
#include "Directory.h"
#include "Entry.h"
#include "Path.h"
#include "StorageDefs.h"
#include "StoragePaths.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using tw::absolute_path;
using tw::clean_relative;
using tw::follow_links;
using tw::is_directory;
using tw::last_error;
using tw::parent_of;
using tw::relative_parent;
using tw::stat_field;

// Turns a path, or a name under an opened directory, into stored text and a status, and asks the
// kernel afresh on each query. An entry has two forms: fDirectory is -1 and fPath alone locates
// it, or fDirectory is a descriptor of its own and fName is looked up from there. The setters
// clear the old state first and record their outcome in fStatus, which the other operations test
// before touching the file system. Stat() chooses between the two forms for the type tests,
// GetStat() and Remove().
status_t BEntry::SetTo(const char* path, bool traverse)
{
	Unset();
	std::string absolute;
	status_t status = absolute_path(path, &absolute);
	if (status != B_OK)
		return fStatus = status;
	// A link that cannot be followed (its target's directory is missing, or
	// the links loop) leaves the entry at the link itself.
	std::string followed;
	if (traverse && follow_links(absolute, &followed) == B_OK)
		absolute = followed;
	// Only the parent has to be there: "/a/b" is accepted when "/a" is a directory, even if
	// nothing is called "b". The root is exempt, having no parent to check.
	if (absolute != "/" && !is_directory(parent_of(absolute)))
		return fStatus = B_ENTRY_NOT_FOUND;
	fPath.SetTo(absolute.c_str());
	return fStatus = B_OK;
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse)
{
	if (ref == nullptr) {
		Unset();
		return fStatus = B_BAD_VALUE;
	}
	return SetTo(ref->path.String(), traverse);
}

status_t BEntry::SetTo(const BDirectory* directory, const char* path, bool traverse)
{
	// An absolute path makes the directory irrelevant, so this comes before the null and
	// InitCheck() tests.
	if (path != nullptr && path[0] == '/')
		return SetTo(path, traverse);
	Unset();
	if (directory == nullptr || path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	if (directory->InitCheck() != B_OK)
		return fStatus = directory->InitCheck();
	if (traverse)
		return fStatus = B_UNSUPPORTED;
	std::string name = clean_relative(path);
	std::string absolute;
	status_t status = absolute_path((directory->fPath + "/" + name).c_str(), &absolute);
	if (status != B_OK)
		return fStatus = status;
	// The directory part is looked up as the kernel resolves it, links and
	// all; the last component is what the entry names.
	struct stat info;
	if (fstatat(directory->fFd, relative_parent(name).c_str(), &info, 0) != 0
		|| !S_ISDIR(info.st_mode))
		return fStatus = B_ENTRY_NOT_FOUND;
	// The entry holds its own duplicate, so it stays usable after the directory object closes its
	// descriptor, and Unset() can close it independently.
	fDirectory = fcntl(directory->fFd, F_DUPFD_CLOEXEC, 0);
	if (fDirectory < 0)
		return fStatus = last_error();
	fName.SetTo(name.c_str());
	fPath.SetTo(absolute.c_str());
	return fStatus = B_OK;
}

BEntry::BEntry(const BEntry& other)
{
	*this = other;
}

BEntry& BEntry::operator=(const BEntry& other)
{
	// Without this test, Unset() would wipe the very values about to be copied.
	if (this == &other)
		return *this;
	Unset();
	if (other.fDirectory >= 0) {
		fDirectory = fcntl(other.fDirectory, F_DUPFD_CLOEXEC, 0);
		// A failed duplication leaves an empty entry carrying the error, not one that silently
		// falls back to the path.
		if (fDirectory < 0) {
			fStatus = last_error();
			return *this;
		}
	}
	fPath = other.fPath;
	fName = other.fName;
	fStatus = other.fStatus;
	return *this;
}

BEntry::~BEntry()
{
	Unset();
}

void BEntry::Unset()
{
	if (fDirectory >= 0)
		close(fDirectory);
	// Back to -1 so that a second Unset(), such as the destructor's, does not close a number that
	// may since belong to another file.
	fDirectory = -1;
	fName.SetTo("");
	fPath.SetTo("");
	fStatus = B_NO_INIT;
}

// Neither form follows a link in the last component, so a dangling link still exists and a link to
// a directory is a link, not a directory. An unset entry sets errno itself, since callers may read
// it after -1.
int BEntry::Stat(struct stat* info) const
{
	if (fStatus != B_OK) {
		errno = EBADF;
		return -1;
	}
	if (fDirectory >= 0)
		return fstatat(fDirectory, fName.String(), info, AT_SYMLINK_NOFOLLOW);
	return lstat(fPath.String(), info);
}

bool BEntry::Exists() const
{
	struct stat info;
	return Stat(&info) == 0;
}

bool BEntry::IsFile() const
{
	struct stat info;
	return Stat(&info) == 0 && S_ISREG(info.st_mode);
}

bool BEntry::IsDirectory() const
{
	struct stat info;
	return Stat(&info) == 0 && S_ISDIR(info.st_mode);
}

bool BEntry::IsSymLink() const
{
	struct stat info;
	return Stat(&info) == 0 && S_ISLNK(info.st_mode);
}

status_t BEntry::GetStat(struct stat* info) const
{
	if (info == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	return Stat(info) == 0 ? B_OK : last_error();
}

status_t BEntry::GetOwner(uid_t* owner) const
{
	return stat_field(*this, &stat::st_uid, owner);
}

status_t BEntry::GetGroup(gid_t* group) const
{
	return stat_field(*this, &stat::st_gid, group);
}

status_t BEntry::CountLinks(uint32* count) const
{
	return stat_field(*this, &stat::st_nlink, count);
}

status_t BEntry::GetNodeRef(node_ref* ref) const
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	struct stat info;
	status_t status = GetStat(&info);
	if (status != B_OK)
		return status;
	ref->device = static_cast<int32>(info.st_dev);
	ref->node = info.st_ino;
	ref->path = fPath.String();
	return B_OK;
}

status_t BEntry::GetPath(BPath* path) const
{
	if (path == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK) {
		path->Unset();
		return fStatus;
	}
	return path->SetTo(fPath.String());
}

status_t BEntry::GetName(char* buffer) const
{
	if (buffer == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	// "/a/b" gives "b", and "/" gives an empty name. The caller's buffer must hold
	// B_FILE_NAME_LENGTH bytes; a longer name is cut to fit.
	const char* slash = strrchr(fPath.String(), '/');
	snprintf(buffer, B_FILE_NAME_LENGTH, "%s", slash != nullptr ? slash + 1 : fPath.String());
	return B_OK;
}

status_t BEntry::GetParent(BEntry* entry) const
{
	if (entry == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	if (fPath == "/")
		return B_ENTRY_NOT_FOUND;
	// The parent's path is a separate string, so entry may be this same object even though SetTo()
	// clears fPath first.
	return entry->SetTo(parent_of(fPath.String()).c_str());
}

status_t BEntry::Remove()
{
	if (fStatus != B_OK)
		return fStatus;
	struct stat info;
	if (Stat(&info) != 0)
		return last_error();
	// unlinkat() removes a directory only with AT_REMOVEDIR, and then only an empty one. A link to
	// a directory takes 0, so the link goes and its target stays.
	int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
	int result = fDirectory >= 0 ? unlinkat(fDirectory, fName.String(), flags)
		: unlinkat(AT_FDCWD, fPath.String(), flags);
	return result == 0 ? B_OK : last_error();
}

status_t BEntry::Rename(const char* path, bool clobber)
{
	if (fStatus != B_OK)
		return fStatus;
	// Nothing renames an entry set in an opened directory.
	if (fDirectory >= 0)
		return B_UNSUPPORTED;
	if (path == nullptr || path[0] == '\0')
		return B_BAD_VALUE;
	std::string target = path;
	// A relative name is taken from the entry's own parent, not the working directory: "/a/b"
	// renamed to "c" becomes "/a/c".
	if (path[0] != '/')
		target = parent_of(fPath.String()) + "/" + path;
	std::string absolute;
	status_t status = absolute_path(target.c_str(), &absolute);
	if (status != B_OK)
		return status;
	// Without clobber the kernel refuses an existing target with EEXIST as part of the rename,
	// leaving no gap between a check and the move.
	int result = clobber
		? rename(fPath.String(), absolute.c_str())
		: renameat2(AT_FDCWD, fPath.String(), AT_FDCWD, absolute.c_str(), RENAME_NOREPLACE);
	if (result != 0)
		return last_error();
	// The entry follows the file to its new name only after success; a failed rename leaves it at
	// the old path.
	fPath.SetTo(absolute.c_str());
	return B_OK;
}
