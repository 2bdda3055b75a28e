// Making a symbolic link, recording what identifies it, and finding and
// removing it again in the directory it was made in.
#include "MadeLink.h"

#include "Directory.h"
#include "Message.h"
#include "Status.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

// The file handle of name in directory (of directory itself for an empty
// name), the symbolic link itself and not what it leads to: its type, then
// its bytes. Empty when the filesystem gives none.
std::string handle_of(int directory, const char* name)
{
	union {
		struct file_handle handle;
		char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
	} buffer;
	buffer.handle.handle_bytes = MAX_HANDLE_SZ;
	int mountId;
	if (name_to_handle_at(directory, name, &buffer.handle, &mountId,
			name[0] == '\0' ? AT_EMPTY_PATH : 0) != 0)
		return std::string();
	std::string bytes(reinterpret_cast<const char*>(&buffer.handle.handle_type),
		sizeof(buffer.handle.handle_type));
	bytes.append(reinterpret_cast<const char*>(buffer.handle.f_handle),
		buffer.handle.handle_bytes);
	return bytes;
}

int64 nanoseconds(const struct statx_timestamp& time)
{
	return time.tv_sec * 1000000000LL + time.tv_nsec;
}

// What statx tells of name in directory without following it: device and
// inode, type, and the birth time where the filesystem keeps one.
int stat_entry(int directory, const char* name, struct statx* info)
{
	return statx(directory, name,
		AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0),
		STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, info);
}

int64 device_of(const struct statx& info)
{
	return static_cast<int64>(makedev(info.stx_dev_major, info.stx_dev_minor));
}

// The path a descriptor was opened at, as the kernel names it now.
bool path_of(int fd, BString* path)
{
	char link[64];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	char buffer[PATH_MAX];
	ssize_t length = readlink(link, buffer, sizeof(buffer));
	if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer) || buffer[0] != '/')
		return false;
	path->SetTo(buffer, static_cast<int32>(length));
	return true;
}

// Opens the directory at an absolute path without following any symbolic
// link on it, the last component included.
int open_without_links(const char* path)
{
	struct open_how how = {};
	how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
	how.resolve = RESOLVE_NO_SYMLINKS;
	long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof(how));
	if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
		return static_cast<int>(fd);

	// Kernels before 5.6, and sandboxes that refuse calls they do not know
	// (some with EPERM): one component at a time, none of them followed.
	int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
	std::string rest = path;
	size_t start = 0;
	while (at >= 0 && start < rest.size()) {
		size_t end = rest.find('/', start);
		if (end == std::string::npos)
			end = rest.size();
		std::string name = rest.substr(start, end - start);
		start = end + 1;
		if (name.empty())
			continue;
		int next = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		close(at);
		at = next;
	}
	return at;
}

} // namespace

status_t BMadeLink::Create(const BDirectory* directory, const char* leaf, const char* content)
{
	*this = BMadeLink();
	if (directory == nullptr || leaf == nullptr || leaf[0] == '\0' || strchr(leaf, '/') != nullptr
		|| content == nullptr)
		return B_BAD_VALUE;
	if (directory->InitCheck() != B_OK)
		return directory->InitCheck();
	int at = directory->fFd;
	if (symlinkat(content, at, leaf) != 0)
		return tw::status_from_errno(errno);

	fLeaf = leaf;
	fContent = content;
	fGivenDirectory = directory->fPath;
	// Opened with no link on its path, that path is the real one; else it is
	// read back from the descriptor. Without it, the path it was opened by,
	// which is only reached again while no link on it is swapped.
	if (directory->fPathIsReal)
		fDirectory = fGivenDirectory;
	else if (!path_of(at, &fDirectory))
		fDirectory = fGivenDirectory;
	struct statx info;
	if (stat_entry(at, "", &info) == 0) {
		fDirectoryDevice = device_of(info);
		fDirectoryNode = static_cast<int64>(info.stx_ino);
		fDirectoryHandle = handle_of(at, "");
	}
	// The handle first: the inode read after it must be the same link's for
	// the record to hold, and a link of the same name put in its place
	// between the two shows as another inode or another type.
	fHandle = handle_of(at, leaf);
	if (stat_entry(at, leaf, &info) == 0 && S_ISLNK(info.stx_mode)
		&& device_of(info) == fDirectoryDevice) {
		fNode = static_cast<int64>(info.stx_ino);
		if (info.stx_mask & STATX_BTIME)
			fBirthTime = nanoseconds(info.stx_btime);
		fChangeTime = nanoseconds(info.stx_ctime);
	}
	return B_OK;
}

int BMadeLink::OpenDirectory() const
{
	if (fDirectoryNode < 0 || fNode < 0)
		return -1;
	const char* paths[] = {fDirectory.String(), fGivenDirectory.String()};
	for (int i = 0; i < 2; i++) {
		int fd = i == 0 ? open_without_links(paths[i])
			: open(paths[i], O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0)
			continue;
		struct statx info;
		if (stat_entry(fd, "", &info) == 0 && device_of(info) == fDirectoryDevice
			&& static_cast<int64>(info.stx_ino) == fDirectoryNode
			&& (fDirectoryHandle.empty() || handle_of(fd, "") == fDirectoryHandle))
			return fd;
		close(fd);
	}
	return -1;
}

bool BMadeLink::IsTheLink(int directory) const
{
	const char* leaf = fLeaf.String();
	if (!fHandle.empty() && handle_of(directory, leaf) != fHandle)
		return false;
	struct statx info;
	if (stat_entry(directory, leaf, &info) != 0 || !S_ISLNK(info.stx_mode)
		|| device_of(info) != fDirectoryDevice || static_cast<int64>(info.stx_ino) != fNode)
		return false;
	// With a handle, which carries the inode's generation, this is the very
	// link made, and a symbolic link's content never changes: nothing more
	// to read. Without one the times tell a new link from the old one, to the
	// nanosecond: the birth time where there is one, else the change time;
	// and the content is compared too.
	if (!fHandle.empty())
		return true;
	if (fBirthTime >= 0) {
		if (!(info.stx_mask & STATX_BTIME) || nanoseconds(info.stx_btime) != fBirthTime)
			return false;
	} else if (nanoseconds(info.stx_ctime) != fChangeTime) {
		return false;
	}
	// The content is read into a buffer one byte longer than the recorded
	// one, so that a longer content never matches.
	std::string content(static_cast<size_t>(fContent.Length()) + 1, '\0');
	ssize_t length = readlinkat(directory, leaf, content.data(), content.size());
	return length == fContent.Length()
		&& memcmp(content.data(), fContent.String(), static_cast<size_t>(length)) == 0;
}

bool BMadeLink::Stands() const
{
	int directory = OpenDirectory();
	if (directory < 0)
		return false;
	bool stands = IsTheLink(directory);
	close(directory);
	return stands;
}

status_t BMadeLink::Remove()
{
	int directory = OpenDirectory();
	if (directory < 0)
		return B_NOT_A_DIRECTORY;
	status_t status = B_ENTRY_NOT_FOUND;
	if (IsTheLink(directory))
		status = unlinkat(directory, fLeaf.String(), 0) == 0 ? B_OK : tw::status_from_errno(errno);
	close(directory);
	return status;
}

namespace {

void add_int64(BMessage* into, const char* name, int64 value)
{
	into->AddData(name, B_INT64_TYPE, &value, sizeof(value));
}

status_t find_int64(const BMessage* from, const char* name, int32 index, int64* value)
{
	const void* data;
	ssize_t size;
	status_t status = from->FindData(name, B_INT64_TYPE, index, &data, &size);
	if (status == B_OK)
		memcpy(value, data, sizeof(*value));
	return status;
}

void add_raw(BMessage* into, const char* name, const std::string& value)
{
	into->AddData(name, B_RAW_TYPE, value.data(), static_cast<ssize_t>(value.size()));
}

status_t find_raw(const BMessage* from, const char* name, int32 index, std::string* value)
{
	const void* data;
	ssize_t size;
	status_t status = from->FindData(name, B_RAW_TYPE, index, &data, &size);
	if (status == B_OK)
		value->assign(static_cast<const char*>(data), static_cast<size_t>(size));
	return status;
}

} // namespace

status_t BMadeLink::Archive(BMessage* into) const
{
	if (into == nullptr)
		return B_BAD_VALUE;
	into->AddString("dir", fDirectory);
	add_int64(into, "dir dev", fDirectoryDevice);
	add_int64(into, "dir node", fDirectoryNode);
	add_raw(into, "dir handle", fDirectoryHandle);
	into->AddString("given dir", fGivenDirectory);
	into->AddString("leaf", fLeaf);
	into->AddString("content", fContent);
	add_int64(into, "node", fNode);
	add_raw(into, "handle", fHandle);
	add_int64(into, "btime", fBirthTime);
	add_int64(into, "ctime", fChangeTime);
	return B_OK;
}

status_t BMadeLink::Unarchive(const BMessage* from, int32 index)
{
	*this = BMadeLink();
	if (from == nullptr)
		return B_BAD_VALUE;
	BMadeLink read;
	if (from->FindString("dir", index, &read.fDirectory) != B_OK
		|| find_int64(from, "dir dev", index, &read.fDirectoryDevice) != B_OK
		|| find_int64(from, "dir node", index, &read.fDirectoryNode) != B_OK
		|| find_raw(from, "dir handle", index, &read.fDirectoryHandle) != B_OK
		|| from->FindString("given dir", index, &read.fGivenDirectory) != B_OK
		|| from->FindString("leaf", index, &read.fLeaf) != B_OK
		|| from->FindString("content", index, &read.fContent) != B_OK
		|| find_int64(from, "node", index, &read.fNode) != B_OK
		|| find_raw(from, "handle", index, &read.fHandle) != B_OK
		|| find_int64(from, "btime", index, &read.fBirthTime) != B_OK
		|| find_int64(from, "ctime", index, &read.fChangeTime) != B_OK)
		return B_BAD_VALUE;
	// A leaf read from a file could name something outside the directory,
	// and a relative directory would be looked up from wherever we are.
	if (read.fLeaf.IsEmpty() || strchr(read.fLeaf.String(), '/') != nullptr
		|| read.fLeaf == "." || read.fLeaf == ".." || read.fDirectory.ByteAt(0) != '/'
		|| read.fGivenDirectory.ByteAt(0) != '/')
		return B_BAD_VALUE;
	*this = read;
	return B_OK;
}
