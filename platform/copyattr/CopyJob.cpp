// The copy itself, on descriptors: each directory is opened once and its
// entries are reached relative to it, so a name with any character in it, or a
// tree renamed while it is copied, never sends the copy somewhere else.
#include "CopyJob.h"

#include "Descriptor.h"
#include "Status.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

namespace {

// Only this namespace belongs to the file's owner; the others are the
// system's (security labels, access lists) or root's.
const char kUserPrefix[] = "user.";

status_t last_error()
{
	return tw::status_from_errno(errno);
}

std::string child_path(const std::string& parent, const char* name)
{
	if (!parent.empty() && parent.back() == '/')
		return parent + name;
	return parent + "/" + name;
}

// A path without the slashes at its end ("/" stays "/").
std::string without_trailing_slashes(const std::string& path)
{
	std::string result = path;
	while (result.size() > 1 && result.back() == '/')
		result.pop_back();
	return result;
}

// The last component of a path, and the directory it is in.
std::string leaf_of(const std::string& path)
{
	std::string trimmed = without_trailing_slashes(path);
	size_t slash = trimmed.rfind('/');
	return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parent_of(const std::string& path)
{
	std::string trimmed = without_trailing_slashes(path);
	size_t slash = trimmed.rfind('/');
	if (slash == std::string::npos)
		return ".";
	if (slash == 0)
		return "/";
	return trimmed.substr(0, slash);
}

bool same_node(const struct stat& one, const struct stat& other)
{
	return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The copy belongs to whoever runs the tool, so it keeps set-user-ID and
// set-group-ID only where its owner and group are the original's: otherwise
// a copy of someone else's program would run with the rights of the copier.
mode_t kept_mode(const struct stat& source, const struct stat& copy)
{
	mode_t mode = source.st_mode & 07777;
	if (copy.st_uid != source.st_uid)
		mode &= ~S_ISUID;
	if (copy.st_gid != source.st_gid)
		mode &= ~S_ISGID;
	return mode;
}

// A name of our own next to the one being replaced, for building the copy
// before it is renamed over that name. make(name) creates the node and
// returns -1 with errno set when it cannot; names that are taken are skipped.
status_t make_temporary(const std::function<int(const char*)>& make, std::string* name)
{
	static unsigned serial = 0;
	for (int attempt = 0; attempt < 1000; attempt++) {
		char candidate[64];
		snprintf(candidate, sizeof(candidate), ".copyattr-%d-%u", static_cast<int>(getpid()),
			serial++);
		if (make(candidate) >= 0) {
			*name = candidate;
			return B_OK;
		}
		if (errno != EEXIST)
			return last_error();
	}
	return B_FILE_EXISTS;
}

// The data of one open file into another, both at their current offsets.
status_t copy_data(int source, int dest)
{
	// copy_file_range lets the filesystem share or copy the blocks itself.
	// Files that report no size (/proc, some FUSE filesystems) copy nothing
	// through it, so whatever it leaves is read and written by hand below.
	for (;;) {
		ssize_t copied = copy_file_range(source, nullptr, dest, nullptr, 1 << 30, 0);
		if (copied > 0)
			continue;
		if (copied == 0)
			break;
		if (errno == EINTR)
			continue;
		if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
			break;
		return last_error();
	}
	char buffer[1 << 16];
	for (;;) {
		ssize_t length = read(source, buffer, sizeof(buffer));
		if (length == 0)
			return B_OK;
		if (length < 0) {
			if (errno == EINTR)
				continue;
			return last_error();
		}
		for (ssize_t done = 0; done < length;) {
			ssize_t written = write(dest, buffer + done, length - done);
			if (written < 0) {
				if (errno == EINTR)
					continue;
				return last_error();
			}
			done += written;
		}
	}
}

// The names of a node's extended attributes, one after the other, each ended
// by a null byte. A filesystem without attributes has none.
status_t list_attributes(int fd, std::vector<char>* names)
{
	for (;;) {
		ssize_t size = flistxattr(fd, nullptr, 0);
		if (size < 0) {
			if (errno == ENOTSUP)
				size = 0;
			else
				return last_error();
		}
		names->resize(size);
		if (size == 0)
			return B_OK;
		ssize_t listed = flistxattr(fd, names->data(), names->size());
		if (listed >= 0) {
			names->resize(listed);
			return B_OK;
		}
		// The list grew between the two calls: ask again.
		if (errno != ERANGE)
			return last_error();
	}
}

status_t read_attribute(int fd, const char* name, std::vector<char>* value)
{
	for (;;) {
		ssize_t size = fgetxattr(fd, name, nullptr, 0);
		if (size < 0)
			return last_error();
		value->resize(size);
		if (size == 0)
			return B_OK;
		ssize_t length = fgetxattr(fd, name, value->data(), value->size());
		if (length >= 0) {
			value->resize(length);
			return B_OK;
		}
		if (errno != ERANGE)
			return last_error();
	}
}

// Access and modification times as stat gave them, for futimens.
void times_of(const struct stat& node, struct timespec times[2])
{
	times[0] = node.st_atim;
	times[1] = node.st_mtim;
}

} // namespace

CopyJob::CopyJob(bool copyData, bool recursive)
	:
	fCopyData(copyData),
	fRecursive(recursive)
{
}

status_t CopyJob::Run(const std::vector<std::string>& sources, const std::string& destination)
{
	if (sources.empty() || destination.empty())
		return Fail(B_BAD_VALUE, "nothing to copy");

	if (!fCopyData) {
		for (const std::string& source : sources)
			CopyAttributesOnto(AT_FDCWD, source.c_str(), true, source, AT_FDCWD,
				destination.c_str(), destination);
		return fResult;
	}

	// As with cp: an existing directory (or a link to one) receives the
	// copies under their own names.
	struct stat target;
	bool intoDirectory = stat(destination.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
	if (sources.size() > 1 && !intoDirectory)
		return Fail(B_NOT_A_DIRECTORY, "cannot copy several sources into", destination);
	for (const std::string& source : sources)
		RunCopy(source, destination, intoDirectory);
	return fResult;
}

status_t CopyJob::RunCopy(const std::string& source, const std::string& destination,
	bool intoDirectory)
{
	std::string parent = intoDirectory ? destination : parent_of(destination);
	std::string name = intoDirectory ? leaf_of(source) : leaf_of(destination);
	std::string shown = intoDirectory ? child_path(destination, name.c_str()) : destination;
	if (name.empty() || name == "." || name == ".." || name == "/")
		return Fail(B_BAD_VALUE, "cannot name the copy of", source);

	struct stat original;
	if (stat(source.c_str(), &original) != 0)
		return Fail(last_error(), "cannot read", source);
	if (!intoDirectory && destination.back() == '/' && !S_ISDIR(original.st_mode))
		return Fail(B_NOT_A_DIRECTORY, "cannot copy a file to", destination);

	Descriptor directory(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!directory.IsValid())
		return Fail(last_error(), "cannot open", parent);

	// A tree copied into itself would never end: refuse when the place of the
	// copy is the source or lies anywhere below it.
	if (S_ISDIR(original.st_mode)) {
		Descriptor step(dup(directory.Get()));
		while (step.IsValid()) {
			struct stat here, above;
			if (fstat(step.Get(), &here) != 0)
				break;
			if (same_node(here, original)) {
				return Fail(B_BAD_VALUE, "cannot copy directory '" + source
					+ "' into itself, as '" + shown + "'");
			}
			Descriptor up(openat(step.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			if (!up.IsValid() || fstat(up.Get(), &above) != 0 || same_node(here, above))
				break;
			step = std::move(up);
		}
	}

	return CopyEntry(AT_FDCWD, source.c_str(), true, source, directory.Get(), name.c_str(),
		shown);
}

status_t CopyJob::CopyEntry(int sourceDirectory, const char* sourceName, bool follow,
	const std::string& sourceShown, int destDirectory, const char* destName,
	const std::string& destShown)
{
	struct stat source;
	if (fstatat(sourceDirectory, sourceName, &source, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
		return Fail(last_error(), "cannot read", sourceShown);

	struct stat existing;
	if (fstatat(destDirectory, destName, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
		if (same_node(source, existing))
			return Fail(B_BAD_VALUE, "'" + sourceShown + "' and '" + destShown
				+ "' are the same file");
		if (S_ISDIR(existing.st_mode) && !S_ISDIR(source.st_mode))
			return Fail(B_IS_A_DIRECTORY, "cannot replace the directory", destShown);
	} else if (errno != ENOENT) {
		return Fail(last_error(), "cannot read", destShown);
	}

	switch (source.st_mode & S_IFMT) {
		case S_IFDIR:
			if (!fRecursive)
				return Fail(B_IS_A_DIRECTORY, "-r is needed to copy the directory",
					sourceShown);
			return CopyDirectory(sourceDirectory, sourceName, follow, source, sourceShown,
				destDirectory, destName, destShown);
		case S_IFREG:
			return CopyFile(sourceDirectory, sourceName, follow, source, sourceShown,
				destDirectory, destName, destShown);
		case S_IFLNK:
			return CopyLink(sourceDirectory, sourceName, source, sourceShown, destDirectory,
				destName, destShown);
		default:
			return CopySpecial(source, destDirectory, destName, destShown);
	}
}

status_t CopyJob::CopyDirectory(int sourceDirectory, const char* sourceName, bool follow,
	const struct stat& source, const std::string& sourceShown, int destDirectory,
	const char* destName, const std::string& destShown)
{
	int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
	Descriptor from(openat(sourceDirectory, sourceName, flags));
	if (!from.IsValid())
		return Fail(last_error(), "cannot open", sourceShown);

	// The new directory stays private to us until everything is in it; it
	// gets the original's permissions at the end. An existing directory
	// takes the copies in beside what it holds.
	if (mkdirat(destDirectory, destName, 0700) != 0 && errno != EEXIST)
		return Fail(last_error(), "cannot create the directory", destShown);
	Descriptor to(openat(destDirectory, destName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW
		| O_CLOEXEC));
	if (!to.IsValid()) {
		if (errno == ENOTDIR || errno == ELOOP)
			return Fail(B_NOT_A_DIRECTORY, "cannot replace something that is not a directory:",
				destShown);
		return Fail(last_error(), "cannot open", destShown);
	}

	CopyChildren(from.Get(), sourceShown, to.Get(), destShown, true);
	CopyAttributes(from.Get(), to.Get(), sourceShown, destShown);

	// The times last, since every entry made inside changed them.
	struct stat copy;
	struct timespec times[2];
	times_of(source, times);
	if (fstat(to.Get(), &copy) != 0 || fchmod(to.Get(), kept_mode(source, copy)) != 0)
		return Fail(last_error(), "cannot set the permissions of", destShown);
	if (futimens(to.Get(), times) != 0)
		return Fail(last_error(), "cannot set the times of", destShown);
	return B_OK;
}

status_t CopyJob::CopyChildren(int source, const std::string& sourceShown, int dest,
	const std::string& destShown, bool data)
{
	// fdopendir takes the descriptor it is given; the caller keeps its own.
	int listing = dup(source);
	DIR* directory = listing >= 0 ? fdopendir(listing) : nullptr;
	if (directory == nullptr) {
		status_t status = last_error();
		if (listing >= 0)
			close(listing);
		return Fail(status, "cannot list", sourceShown);
	}
	status_t result = B_OK;
	for (;;) {
		errno = 0;
		struct dirent* entry = readdir(directory);
		if (entry == nullptr) {
			if (errno != 0)
				result = Fail(last_error(), "cannot list", sourceShown);
			break;
		}
		const char* name = entry->d_name;
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;
		std::string from = child_path(sourceShown, name);
		std::string to = child_path(destShown, name);
		status_t status = data
			? CopyEntry(source, name, false, from, dest, name, to)
			: CopyAttributesOnto(source, name, false, from, dest, name, to);
		if (status != B_OK && result == B_OK)
			result = status;
	}
	closedir(directory);
	return result;
}

status_t CopyJob::CopyFile(int sourceDirectory, const char* sourceName, bool follow,
	const struct stat& source, const std::string& sourceShown, int destDirectory,
	const char* destName, const std::string& destShown)
{
	int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
	Descriptor from(openat(sourceDirectory, sourceName, flags));
	if (!from.IsValid())
		return Fail(last_error(), "cannot open", sourceShown);
	struct stat opened;
	if (fstat(from.Get(), &opened) != 0 || !same_node(opened, source))
		return Fail(B_BUSY, "changed while being copied:", sourceShown);

	std::string temporary;
	Descriptor to;
	status_t status = make_temporary([&](const char* name) {
		to = Descriptor(openat(destDirectory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
			0600));
		return to.Get();
	}, &temporary);
	if (status != B_OK)
		return Fail(status, "cannot create a file beside", destShown);

	status = copy_data(from.Get(), to.Get());
	if (status != B_OK) {
		unlinkat(destDirectory, temporary.c_str(), 0);
		return Fail(status, "cannot copy the data of '" + sourceShown + "' to '" + destShown
			+ "': " + strerror(status));
	}
	// Attributes that cannot be kept are reported, but the data is worth
	// more than they are: the copy goes ahead without them.
	CopyAttributes(from.Get(), to.Get(), sourceShown, destShown);

	struct stat copy;
	struct timespec times[2];
	times_of(opened, times);
	status = B_OK;
	if (fstat(to.Get(), &copy) != 0 || fchmod(to.Get(), kept_mode(opened, copy)) != 0
		|| futimens(to.Get(), times) != 0)
		status = last_error();
	// Some network filesystems report a failed write only when the file is
	// closed.
	if (close(to.Release()) != 0 && status == B_OK)
		status = last_error();
	if (status == B_OK && renameat(destDirectory, temporary.c_str(), destDirectory,
			destName) != 0)
		status = last_error();
	if (status != B_OK) {
		unlinkat(destDirectory, temporary.c_str(), 0);
		return Fail(status, "cannot write", destShown);
	}
	return B_OK;
}

status_t CopyJob::CopyLink(int sourceDirectory, const char* sourceName,
	const struct stat& source, const std::string& sourceShown, int destDirectory,
	const char* destName, const std::string& destShown)
{
	// A link inside a tree is copied as a link: following it could leave the
	// tree or go round in a loop.
	std::vector<char> content(source.st_size > 0 ? source.st_size + 1 : 256);
	ssize_t length;
	for (;;) {
		length = readlinkat(sourceDirectory, sourceName, content.data(), content.size());
		if (length < 0)
			return Fail(last_error(), "cannot read the link", sourceShown);
		if (static_cast<size_t>(length) < content.size())
			break;
		content.resize(content.size() * 2);
	}
	content[length] = '\0';

	std::string temporary;
	status_t status = make_temporary([&](const char* name) {
		return symlinkat(content.data(), destDirectory, name);
	}, &temporary);
	if (status != B_OK)
		return Fail(status, "cannot create the link", destShown);
	struct timespec times[2];
	times_of(source, times);
	if (utimensat(destDirectory, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0
		|| renameat(destDirectory, temporary.c_str(), destDirectory, destName) != 0) {
		status = last_error();
		unlinkat(destDirectory, temporary.c_str(), 0);
		return Fail(status, "cannot create the link", destShown);
	}
	return B_OK;
}

status_t CopyJob::CopySpecial(const struct stat& source, int destDirectory,
	const char* destName, const std::string& destShown)
{
	// Pipes, sockets and devices are made anew; devices need root.
	std::string temporary;
	status_t status = make_temporary([&](const char* name) {
		return mknodat(destDirectory, name, source.st_mode & (S_IFMT | 0600), source.st_rdev);
	}, &temporary);
	if (status != B_OK)
		return Fail(status, "cannot create", destShown);
	struct stat copy;
	struct timespec times[2];
	times_of(source, times);
	if (fstatat(destDirectory, temporary.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0
		|| fchmodat(destDirectory, temporary.c_str(), kept_mode(source, copy), 0) != 0
		|| utimensat(destDirectory, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0
		|| renameat(destDirectory, temporary.c_str(), destDirectory, destName) != 0) {
		status = last_error();
		unlinkat(destDirectory, temporary.c_str(), 0);
		return Fail(status, "cannot create", destShown);
	}
	return B_OK;
}

status_t CopyJob::CopyAttributesOnto(int sourceDirectory, const char* sourceName, bool follow,
	const std::string& sourceShown, int destDirectory, const char* destName,
	const std::string& destShown)
{
	struct stat source;
	if (fstatat(sourceDirectory, sourceName, &source, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
		return Fail(last_error(), "cannot read", sourceShown);
	// Linux keeps user attributes on files and directories only.
	if (!S_ISREG(source.st_mode) && !S_ISDIR(source.st_mode))
		return B_OK;

	int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
	Descriptor from(openat(sourceDirectory, sourceName, flags));
	if (!from.IsValid())
		return Fail(last_error(), "cannot open", sourceShown);

	struct stat dest;
	if (fstatat(destDirectory, destName, &dest, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
		return Fail(last_error(), "cannot set attributes on", destShown);
	if (!S_ISREG(dest.st_mode) && !S_ISDIR(dest.st_mode))
		return Fail(B_NOT_ALLOWED, "cannot set attributes on", destShown);
	Descriptor to(openat(destDirectory, destName, flags));
	if (!to.IsValid())
		return Fail(last_error(), "cannot open", destShown);

	status_t result = CopyAttributes(from.Get(), to.Get(), sourceShown, destShown);
	if (fRecursive && S_ISDIR(source.st_mode)) {
		if (!S_ISDIR(dest.st_mode))
			return Fail(B_NOT_A_DIRECTORY, "cannot copy the attributes of the tree in '"
				+ sourceShown + "' onto '" + destShown + "', which is not a directory");
		status_t status = CopyChildren(from.Get(), sourceShown, to.Get(), destShown, false);
		if (result == B_OK)
			result = status;
	}
	return result;
}

status_t CopyJob::CopyAttributes(int source, int dest, const std::string& sourceShown,
	const std::string& destShown)
{
	std::vector<char> names;
	status_t status = list_attributes(source, &names);
	if (status != B_OK)
		return Fail(status, "cannot list the attributes of", sourceShown);

	status_t result = B_OK;
	std::vector<char> value;
	for (size_t offset = 0; offset < names.size(); offset += strlen(&names[offset]) + 1) {
		const char* name = &names[offset];
		if (strncmp(name, kUserPrefix, sizeof(kUserPrefix) - 1) != 0)
			continue;
		status = read_attribute(source, name, &value);
		// One removed since the listing was not there to copy.
		if (status == tw::status_from_errno(ENODATA))
			continue;
		if (status == B_OK && fsetxattr(dest, name, value.data(), value.size(), 0) != 0)
			status = last_error();
		if (status != B_OK) {
			status = Fail(status, std::string("cannot copy the attribute '") + name + "' of '"
				+ sourceShown + "' to '" + destShown + "': " + strerror(status));
			if (result == B_OK)
				result = status;
		}
	}
	return result;
}

status_t CopyJob::Fail(status_t status, const char* what, const std::string& path)
{
	return Fail(status, std::string(what) + " '" + path + "': " + strerror(status));
}

status_t CopyJob::Fail(status_t status, const std::string& message)
{
	fprintf(stderr, "copyattr: %s\n", message.c_str());
	if (fResult == B_OK)
		fResult = status;
	return status;
}
