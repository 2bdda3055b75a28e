// BNode: a file, directory or link opened by a descriptor, and its state.
#include "Node.h"
#include "StoragePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using tw::absolute_path;
using tw::last_error;
using tw::stat_field;

// Holds one open descriptor with its absolute path and a status that the other methods test before
// they use it. OpenPath sets all three, Unset clears them, and a failed open leaves the object
// closed with the reason in fStatus. Queries and changes work on the descriptor, so they keep to
// the opened file even if its path comes to name another.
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
	// A link at the end of the path fails instead of being followed, and a pipe without a writer
	// does not stall the open.
	return OpenPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
}

void BNode::Unset()
{
	if (fFd >= 0)
		close(fFd);
	fFd = -1;
	fPath.clear();
	fStatus = B_NO_INIT;
	// Without this, IsOnlyNameOf would compare the next opened file by the old device and inode.
	fNodeKnown = false;
}

bool BNode::IsOnlyNameOf(const char* path, off_t* size) const
{
	if (fStatus != B_OK || path == nullptr || path[0] == '\0')
		return false;
	struct stat info;
	// The ids can be kept because an inode number is not reused while the descriptor holds the
	// file open.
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

status_t BNode::GetNodeRef(node_ref* ref) const
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	struct stat info;
	status_t status = GetStat(&info);
	if (status != B_OK)
		return status;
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
	// A group of -1 leaves the group as it is.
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
