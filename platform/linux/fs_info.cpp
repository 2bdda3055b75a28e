// next_dev, fs_stat_dev and fs_mount_point over the process's current volume
// table: one table read serves a whole walk over the volumes.
#include "fs_info.h"
#include "LinuxAdditions.h"

#include "VolumeLabel.h"
#include "VolumeTable.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

using tw::CurrentVolumes;
using tw::Volume;
using tw::VolumeTable;

namespace {

// Copies text into a fixed buffer, cut at a character boundary when too long.
void copy_text(char* buffer, size_t size, const std::string& text)
{
	size_t length = text.size();
	if (length >= size) {
		length = size - 1;
		while (length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80)
			length--;
	}
	memcpy(buffer, text.data(), length);
	buffer[length] = '\0';
}

// The volume of dev, if its mount point still leads to dev. Without a watch to
// keep the table current, a device missing from it has it read again once (it
// may be new since the walk began); one whose mount point shows another device
// is gone or hidden under a later mount either way.
const Volume* find_mounted(int32 dev, std::shared_ptr<const VolumeTable>* table,
	struct statx* root)
{
	*table = CurrentVolumes::Get();
	const Volume* volume = (*table)->Find(dev);
	if (volume == nullptr && !CurrentVolumes::IsWatched()) {
		*table = CurrentVolumes::Refresh();
		volume = (*table)->Find(dev);
	}
	if (volume == nullptr)
		return nullptr;
	// From the cache: never a round trip to a server. A volume that is gone
	// again before its mount message was handled fails here.
	if (statx(AT_FDCWD, volume->mountPoint.c_str(),
			AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, STATX_INO, root) != 0
		|| tw::volume_dev(makedev(root->stx_dev_major, root->stx_dev_minor)) != dev)
		return nullptr;
	return volume;
}

} // namespace

int32 next_dev(int32* cookie)
{
	if (cookie == nullptr || *cookie < 0)
		return B_BAD_VALUE;
	std::shared_ptr<const VolumeTable> table = *cookie == 0 && !CurrentVolumes::IsWatched()
		? CurrentVolumes::Refresh()
		: CurrentVolumes::Get();
	if ((size_t)*cookie >= table->CountVolumes())
		return B_ENTRY_NOT_FOUND;
	return table->Volumes()[(*cookie)++].dev;
}

status_t fs_stat_dev(int32 dev, fs_info* info)
{
	if (info == nullptr)
		return B_BAD_VALUE;
	std::shared_ptr<const VolumeTable> table;
	struct statx root;
	const Volume* volume = find_mounted(dev, &table, &root);
	if (volume == nullptr)
		return B_ENTRY_NOT_FOUND;

	memset(info, 0, sizeof(*info));
	info->dev = volume->dev;
	info->root = root.stx_ino;
	info->flags = volume->flags;
	// statfs goes to the server or daemon of a served filesystem: sizes stay 0.
	// Memory and pseudo filesystems are never linked and may be thousands
	// (containers, snaps): their sizes are not asked for either, which halves
	// the cost of a walk over all volumes.
	struct statvfs sizes;
	if (volume->flags != 0 && !tw::is_served_filesystem(volume->fstype.c_str())
		&& statvfs(volume->mountPoint.c_str(), &sizes) == 0) {
		info->block_size = sizes.f_frsize;
		info->io_size = sizes.f_bsize;
		info->total_blocks = sizes.f_blocks;
		info->free_blocks = sizes.f_bavail;
		info->total_nodes = sizes.f_files;
		info->free_nodes = sizes.f_ffree;
	}
	copy_text(info->device_name, sizeof(info->device_name), volume->source);
	copy_text(info->volume_name, sizeof(info->volume_name), volume->name);
	copy_text(info->fsh_name, sizeof(info->fsh_name), volume->fstype);
	return B_OK;
}

status_t fs_mount_point(int32 dev, char* buffer, size_t size)
{
	if (buffer == nullptr || size == 0)
		return B_BAD_VALUE;
	std::shared_ptr<const VolumeTable> table;
	struct statx root;
	const Volume* volume = find_mounted(dev, &table, &root);
	if (volume == nullptr)
		return B_ENTRY_NOT_FOUND;
	if (volume->mountPoint.size() >= size)
		return B_NAME_TOO_LONG;
	memcpy(buffer, volume->mountPoint.c_str(), volume->mountPoint.size() + 1);
	return B_OK;
}
