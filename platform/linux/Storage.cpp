// Paths, entries, nodes, files and directories over plain POSIX calls.
#include "Directory.h"
#include "Entry.h"
#include "File.h"
#include "Path.h"
#include "Status.h"
#include "SymLink.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

status_t last_error()
{
	return tw::status_from_errno(errno);
}

// An absolute path without repeated or trailing slashes; relative paths are
// taken from the current directory. No link is followed and "." and ".." are
// kept, so the text stays what the user wrote.
status_t absolute_path(const char* path, std::string* result)
{
	if (path == nullptr || path[0] == '\0')
		return B_BAD_VALUE;
	std::string joined;
	if (path[0] != '/') {
		char cwd[PATH_MAX];
		if (getcwd(cwd, sizeof(cwd)) == nullptr)
			return last_error();
		joined = cwd;
		joined += '/';
	}
	joined += path;

	std::string clean;
	clean.reserve(joined.size());
	for (char c : joined) {
		if (c == '/' && !clean.empty() && clean.back() == '/')
			continue;
		clean += c;
	}
	while (clean.size() > 1 && clean.back() == '/')
		clean.pop_back();
	if (clean.size() >= PATH_MAX)
		return B_NAME_TOO_LONG;
	*result = clean;
	return B_OK;
}

std::string parent_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == 0 || slash == std::string::npos)
		return "/";
	return path.substr(0, slash);
}

// Whether a component of an absolute path is "." or "..".
bool has_dot_component(const std::string& path)
{
	size_t start = 0;
	while (start < path.size()) {
		size_t end = path.find('/', start);
		if (end == std::string::npos)
			end = path.size();
		size_t length = end - start;
		if ((length == 1 && path[start] == '.')
			|| (length == 2 && path[start] == '.' && path[start + 1] == '.'))
			return true;
		start = end + 1;
	}
	return false;
}

bool is_directory(const std::string& path)
{
	struct stat info;
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A relative path without repeated or trailing slashes, or an empty string
// when nothing but slashes is left.
std::string clean_relative(const char* path)
{
	std::string clean;
	for (const char* c = path; *c != '\0'; c++) {
		if (*c == '/' && (clean.empty() || clean.back() == '/'))
			continue;
		clean += *c;
	}
	while (!clean.empty() && clean.back() == '/')
		clean.pop_back();
	return clean;
}

// The directory part of a relative path: "." for a single name.
std::string relative_parent(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Follows the symbolic links at the end of an absolute path, one after
// another, to the name the last one gives, whether or not anything stands
// there: a link into a folder that does not hold its file yet still names
// where the file belongs. The directories on the way are resolved.
status_t follow_links(const std::string& path, std::string* result)
{
	std::string at = path;
	// As many links as the kernel follows in one lookup.
	for (int depth = 0; depth < 40; depth++) {
		std::string parent = parent_of(at);
		char resolved[PATH_MAX];
		if (realpath(parent.c_str(), resolved) == nullptr)
			return last_error();
		std::string leaf = at.substr(at.rfind('/') + 1);
		std::string directory = resolved;
		if (leaf == "..")
			at = parent_of(directory);
		else if (leaf == "." || leaf.empty())
			at = directory;
		else
			at = directory + (directory == "/" ? "" : "/") + leaf;

		struct stat info;
		if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
			*result = at;
			return B_OK;
		}
		char content[PATH_MAX];
		ssize_t length = readlink(at.c_str(), content, sizeof(content) - 1);
		if (length < 0)
			return last_error();
		content[length] = '\0';
		std::string next = content[0] == '/' ? std::string(content)
			: parent_of(at) + "/" + content;
		status_t status = absolute_path(next.c_str(), &at);
		if (status != B_OK)
			return status;
	}
	return B_LINK_LIMIT;
}

// One field of what GetStat tells of a node or an entry: its owner, group or
// count of names.
template <class Statable, class Field, class Value>
status_t stat_field(const Statable& statable, Field stat::*field, Value* value)
{
	if (value == nullptr)
		return B_BAD_VALUE;
	struct stat info;
	status_t status = statable.GetStat(&info);
	if (status == B_OK)
		*value = static_cast<Value>(info.*field);
	return status;
}

} // namespace

// BPath

status_t BPath::SetTo(const char* path, const char* leaf, bool normalize)
{
	Unset();
	std::string joined;
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	joined = path;
	if (leaf != nullptr) {
		if (leaf[0] == '/')
			return fStatus = B_BAD_VALUE;
		joined += '/';
		joined += leaf;
	}
	std::string result;
	status_t status = absolute_path(joined.c_str(), &result);
	if (status != B_OK)
		return fStatus = status;
	if (normalize && result != "/") {
		// The directory part must exist; the leaf need not.
		char resolved[PATH_MAX];
		if (realpath(parent_of(result).c_str(), resolved) == nullptr)
			return fStatus = last_error();
		std::string name = result.substr(result.rfind('/') + 1);
		result = resolved;
		if (name == "..")
			result = parent_of(result);
		else if (name != ".")
			result += (result == "/" ? "" : "/") + name;
	}
	fPath.SetTo(result.c_str());
	return fStatus = B_OK;
}

status_t BPath::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == nullptr)
		return fStatus = B_BAD_VALUE;
	return fStatus = entry->GetPath(this);
}

status_t BPath::Append(const char* path, bool normalize)
{
	if (fStatus != B_OK)
		return fStatus;
	std::string base = fPath.String();
	return SetTo(base.c_str(), path, normalize);
}

void BPath::Unset()
{
	fPath.SetTo("");
	fStatus = B_NO_INIT;
}

const char* BPath::Leaf() const
{
	if (fStatus != B_OK)
		return nullptr;
	const char* slash = strrchr(fPath.String(), '/');
	return slash != nullptr ? slash + 1 : fPath.String();
}

status_t BPath::GetParent(BPath* path) const
{
	if (path == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	if (fPath == "/")
		return B_ENTRY_NOT_FOUND;
	return path->SetTo(parent_of(fPath.String()).c_str());
}

// BEntry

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
	if (this == &other)
		return *this;
	Unset();
	if (other.fDirectory >= 0) {
		fDirectory = fcntl(other.fDirectory, F_DUPFD_CLOEXEC, 0);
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
	fDirectory = -1;
	fName.SetTo("");
	fPath.SetTo("");
	fStatus = B_NO_INIT;
}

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
	return entry->SetTo(parent_of(fPath.String()).c_str());
}

status_t BEntry::Remove()
{
	if (fStatus != B_OK)
		return fStatus;
	struct stat info;
	if (Stat(&info) != 0)
		return last_error();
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
	if (path[0] != '/')
		target = parent_of(fPath.String()) + "/" + path;
	std::string absolute;
	status_t status = absolute_path(target.c_str(), &absolute);
	if (status != B_OK)
		return status;
	int result = clobber
		? rename(fPath.String(), absolute.c_str())
		: renameat2(AT_FDCWD, fPath.String(), AT_FDCWD, absolute.c_str(), RENAME_NOREPLACE);
	if (result != 0)
		return last_error();
	fPath.SetTo(absolute.c_str());
	return B_OK;
}

// BNode

BNode::~BNode()
{
	Unset();
}

status_t BNode::OpenPath(const char* path, int flags, mode_t mode)
{
	Unset();
	std::string absolute;
	status_t status = absolute_path(path, &absolute);
	if (status != B_OK)
		return fStatus = status;
	fFd = open(absolute.c_str(), flags | O_CLOEXEC, mode);
	if (fFd < 0)
		return fStatus = last_error();
	fPath = absolute;
	return fStatus = B_OK;
}

status_t BNode::SetTo(const char* path)
{
	return OpenPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
}

void BNode::Unset()
{
	if (fFd >= 0)
		close(fFd);
	fFd = -1;
	fPath.clear();
	fStatus = B_NO_INIT;
	fNodeKnown = false;
}

bool BNode::IsOnlyNameOf(const char* path, off_t* size) const
{
	if (fStatus != B_OK || path == nullptr || path[0] == '\0')
		return false;
	struct stat info;
	if (!fNodeKnown) {
		if (fstat(fFd, &info) != 0)
			return false;
		fNodeDevice = info.st_dev;
		fNodeInode = info.st_ino;
		fNodeKnown = true;
	}
	if (lstat(path, &info) != 0 || info.st_dev != fNodeDevice || info.st_ino != fNodeInode
		|| info.st_nlink != 1)
		return false;
	if (size != nullptr)
		*size = info.st_size;
	return true;
}

status_t BNode::MarkChanged()
{
	if (fStatus != B_OK)
		return fStatus;
	// Both times: a change of the modification time alone reaches inotify as
	// IN_MODIFY, both as IN_ATTRIB, which B_WATCH_STAT follows.
	return futimens(fFd, nullptr) == 0 ? B_OK : last_error();
}

status_t BNode::GetNodeRef(node_ref* ref) const
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	struct stat info;
	if (fstat(fFd, &info) != 0)
		return last_error();
	ref->device = static_cast<int32>(info.st_dev);
	ref->node = info.st_ino;
	ref->path = fPath;
	return B_OK;
}

status_t BNode::GetStat(struct stat* info) const
{
	if (info == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	return fstat(fFd, info) == 0 ? B_OK : last_error();
}

status_t BNode::GetOwner(uid_t* owner) const
{
	return stat_field(*this, &stat::st_uid, owner);
}

status_t BNode::GetGroup(gid_t* group) const
{
	return stat_field(*this, &stat::st_gid, group);
}

status_t BNode::CountLinks(uint32* count) const
{
	return stat_field(*this, &stat::st_nlink, count);
}

status_t BNode::SetOwner(uid_t owner)
{
	if (fStatus != B_OK)
		return fStatus;
	return fchown(fFd, owner, static_cast<gid_t>(-1)) == 0 ? B_OK : last_error();
}

status_t BNode::SetGroup(gid_t group)
{
	if (fStatus != B_OK)
		return fStatus;
	return fchown(fFd, static_cast<uid_t>(-1), group) == 0 ? B_OK : last_error();
}

status_t BNode::Sync()
{
	if (fStatus != B_OK)
		return fStatus;
	return fsync(fFd) == 0 ? B_OK : last_error();
}

// BFile

status_t BFile::SetTo(const char* path, uint32 openMode)
{
	int flags;
	switch (openMode & 0x3) {
		case B_READ_ONLY:
			flags = O_RDONLY;
			break;
		case B_WRITE_ONLY:
			flags = O_WRONLY;
			break;
		case B_READ_WRITE:
			flags = O_RDWR;
			break;
		default:
			Unset();
			return fStatus = B_BAD_VALUE;
	}
	if (openMode & B_CREATE_FILE)
		flags |= O_CREAT;
	if (openMode & B_ERASE_FILE)
		flags |= O_TRUNC;
	if (openMode & B_FAIL_IF_EXISTS)
		flags |= O_EXCL;
	if (openMode & B_OPEN_AT_END)
		flags |= O_APPEND;
	// Opened without blocking, so that a pipe put where a file is expected
	// cannot stall the caller in open().
	status_t status = OpenPath(path, flags | O_NONBLOCK, 0600);
	if (status != B_OK)
		return status;
	struct stat info;
	if (fstat(fFd, &info) != 0) {
		status = last_error();
		Unset();
		return fStatus = status;
	}
	// A directory opens read-only but is no file; nor are devices, pipes and
	// sockets, which could hand out data without end or take what is written.
	if (!S_ISREG(info.st_mode)) {
		status = S_ISDIR(info.st_mode) ? B_IS_A_DIRECTORY : B_BAD_VALUE;
		Unset();
		return fStatus = status;
	}
	fNodeDevice = info.st_dev;
	fNodeInode = info.st_ino;
	fNodeKnown = true;
	fcntl(fFd, F_SETFL, fcntl(fFd, F_GETFL) & ~O_NONBLOCK);
	return B_OK;
}

ssize_t BFile::Read(void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	ssize_t count;
	do
		count = read(fFd, buffer, size);
	while (count < 0 && errno == EINTR);
	return count >= 0 ? count : last_error();
}

ssize_t BFile::Write(const void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	const char* at = static_cast<const char*>(buffer);
	size_t left = size;
	while (left > 0) {
		ssize_t count = write(fFd, at, left);
		if (count < 0) {
			if (errno == EINTR)
				continue;
			return last_error();
		}
		at += count;
		left -= static_cast<size_t>(count);
	}
	return static_cast<ssize_t>(size);
}

off_t BFile::Seek(off_t position, uint32 whence)
{
	if (fStatus != B_OK)
		return fStatus;
	off_t result = lseek(fFd, position, static_cast<int>(whence));
	return result >= 0 ? result : last_error();
}

off_t BFile::Position() const
{
	if (fStatus != B_OK)
		return fStatus;
	off_t result = lseek(fFd, 0, SEEK_CUR);
	return result >= 0 ? result : last_error();
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	const char* at = static_cast<const char*>(buffer);
	size_t left = size;
	while (left > 0) {
		ssize_t count = pwrite(fFd, at, left, position);
		if (count < 0) {
			if (errno == EINTR)
				continue;
			return last_error();
		}
		at += count;
		position += count;
		left -= static_cast<size_t>(count);
	}
	return static_cast<ssize_t>(size);
}

status_t BFile::SetSize(off_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	int result;
	do
		result = ftruncate(fFd, size);
	while (result != 0 && errno == EINTR);
	return result == 0 ? B_OK : last_error();
}

// Open-file-description locks: owned by the opened file, so two BFiles of
// one process exclude each other as two processes do, and a thread's close
// elsewhere never drops them.
static status_t lock_data(int fd, short type)
{
	struct flock lock = {};
	lock.l_type = type;
	lock.l_whence = SEEK_SET;
	int result;
	do
		result = fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &lock);
	while (result != 0 && errno == EINTR);
	return result == 0 ? B_OK : last_error();
}

status_t BFile::LockData(bool exclusive)
{
	if (fStatus != B_OK)
		return fStatus;
	return lock_data(fFd, exclusive ? F_WRLCK : F_RDLCK);
}

status_t BFile::UnlockData()
{
	if (fStatus != B_OK)
		return fStatus;
	return lock_data(fFd, F_UNLCK);
}

status_t BFile::GetSize(off_t* size) const
{
	if (size == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	struct stat info;
	if (fstat(fFd, &info) != 0)
		return last_error();
	*size = info.st_size;
	return B_OK;
}

// BDirectory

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

// BSymLink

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
	if (static_cast<size_t>(length) >= size)
		return B_NAME_TOO_LONG;
	buffer[length] = '\0';
	return length;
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
