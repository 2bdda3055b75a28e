// next_dev, fs_stat_dev, fs_mount_point and fs_volume_uuid over the process's
// current volume table: a whole walk over the volumes reads no table, and asks
// the system only about the volumes that can be linked.
#include "fs_info.h"
#include "LinuxAdditions.h"

#include "CurrentVolumes.h"
#include "VolumeLabel.h"
#include "VolumeTable.h"
#include "VolumeTableKernel.h"
#include "Status.h"

#include <errno.h>
#include <fcntl.h>
#include <memory>
#include <optional>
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

// The volume of dev. A pseudo or memory filesystem is answered from the table
// alone: nothing links it, and there may be thousands. A real one must still
// be there: its first mount's mount point must lead to its device, and where
// the kernel has unique mount IDs to that very mount (a stick that went and
// another on the same device are two). Without a watch to keep the table
// current, a device missing from it has it read again once (it may be new
// since the walk began).
// With probe false, the flags that only a look beyond the mount table tells
// are left out unless they are known (VolumeTable::FindUnprobed).
std::optional<Volume> find_mounted(int32 dev, struct statx* root, bool probe = true)
{
	std::shared_ptr<VolumeTable> table = CurrentVolumes::Get();
	auto find = [probe](const VolumeTable& in, int32 dev) {
		return probe ? in.Find(dev) : in.FindUnprobed(dev);
	};
	std::optional<Volume> volume = find(*table, dev);
	if (!volume && !CurrentVolumes::IsWatched()) {
		table = CurrentVolumes::Refresh();
		volume = find(*table, dev);
	}
	memset(root, 0, sizeof(*root));
	if (!volume || volume->flags == 0)
		return volume;
	// From the cache: FUSE, NFS and CIFS answer it without a round trip to
	// their server. Not every served filesystem does (9p asks its server
	// whatever the flag says), and the path to a mount inside a served one
	// is looked up through it: on those it is work with a deadline.
	bool unique = table->HasUniqueIds() && volume->mountId != 0;
	unsigned int mask = STATX_INO | (unique ? tw::kernel::kStatxMountIdUnique : 0);
	auto look = [path = volume->mountPoint, mask](struct statx* into) {
		return statx(AT_FDCWD, path.c_str(),
				   AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, mask, into) == 0
			? B_OK : B_ERROR;
	};
	status_t looked;
	if (tw::is_served_filesystem(volume->fstype.c_str()) || volume->belowServed) {
		auto answer = std::make_shared<struct statx>();
		looked = call_with_server_deadline([look, answer] { return look(answer.get()); });
		if (looked == B_OK)
			*root = *answer;
	} else
		looked = look(root);
	if (looked != B_OK
		|| tw::volume_dev(makedev(root->stx_dev_major, root->stx_dev_minor)) != dev)
		return std::nullopt;
	if (unique && (root->stx_mask & tw::kernel::kStatxMountIdUnique) != 0
		&& root->stx_mnt_id != volume->mountId)
		return std::nullopt;
	return volume;
}

} // namespace

static int32 next_device(int32* cookie, bool linkableOnly)
{
	if (cookie == nullptr || *cookie < 0)
		return B_BAD_VALUE;
	std::shared_ptr<VolumeTable> table = *cookie == 0 && !CurrentVolumes::IsWatched()
		? CurrentVolumes::Refresh()
		: CurrentVolumes::Get();
	return table->NextDevice(cookie, linkableOnly);
}

int32 next_dev(int32* cookie)
{
	return next_device(cookie, false);
}

int32 next_linkable_dev(int32* cookie)
{
	return next_device(cookie, true);
}

std::vector<int32> linkable_devs_named(const std::vector<std::string>& names)
{
	std::shared_ptr<VolumeTable> table = CurrentVolumes::IsWatched()
		? CurrentVolumes::Get()
		: CurrentVolumes::Refresh();
	return table->DevicesNamed(names);
}

// fs_stat_dev, with or without what a link does not need: the flags only a
// look beyond the mount table tells, and the sizes.
static status_t stat_dev(int32 dev, fs_info* info, bool whole)
{
	if (info == nullptr)
		return B_BAD_VALUE;
	const std::string* fstype;
	if (CurrentVolumes::Get()->FindPseudo(dev, &fstype)) {
		memset(info, 0, sizeof(*info));
		info->dev = dev;
		copy_text(info->fsh_name, sizeof(info->fsh_name), *fstype);
		return B_OK;
	}
	struct statx root;
	std::optional<Volume> volume = find_mounted(dev, &root, whole);
	if (!volume)
		return B_ENTRY_NOT_FOUND;

	memset(info, 0, sizeof(*info));
	info->dev = volume->dev;
	info->root = root.stx_ino;
	info->flags = volume->flags;
	if (!whole)
		info->flags &= ~(uint32)(B_FS_IS_REMOVABLE | B_FS_HAS_ATTR);
	// statfs goes to the server or daemon of a served filesystem, and the path
	// to a mount inside one is looked up through it: sizes stay 0.
	// Memory and pseudo filesystems are never linked and may be thousands
	// (containers, snaps): they cost a walk no system call at all, and the
	// table holds no names for them (device_name and volume_name stay empty).
	struct statvfs sizes;
	if (whole && volume->flags != 0 && !tw::is_served_filesystem(volume->fstype.c_str())
		&& !volume->belowServed && statvfs(volume->mountPoint.c_str(), &sizes) == 0) {
		info->block_size = sizes.f_frsize;
		info->io_size = sizes.f_bsize;
		info->total_blocks = sizes.f_blocks;
		info->free_blocks = sizes.f_bavail;
		info->total_nodes = sizes.f_files;
		info->free_nodes = sizes.f_ffree;
		// fs_volume_fsid, asked next when a link is made, needs no statfs of
		// its own.
		CurrentVolumes::Get()->KeepFsid(dev, volume->mountId, sizes.f_fsid);
	}
	// A source cut short would name another device: one too long is left out.
	if (volume->source.size() < sizeof(info->device_name))
		copy_text(info->device_name, sizeof(info->device_name), volume->source);
	copy_text(info->volume_name, sizeof(info->volume_name), volume->name);
	copy_text(info->fsh_name, sizeof(info->fsh_name), volume->fstype);
	return B_OK;
}

status_t fs_stat_dev(int32 dev, fs_info* info)
{
	return stat_dev(dev, info, true);
}

status_t fs_stat_linkable(int32 dev, fs_info* info)
{
	return stat_dev(dev, info, false);
}

status_t fs_mount_point(int32 dev, char* buffer, size_t size)
{
	if (buffer == nullptr || size == 0)
		return B_BAD_VALUE;
	struct statx root;
	std::optional<Volume> volume = find_mounted(dev, &root, false);
	if (!volume || volume->mountPoint.empty())
		return B_ENTRY_NOT_FOUND;
	if (volume->mountPoint.size() >= size)
		return B_NAME_TOO_LONG;
	memcpy(buffer, volume->mountPoint.c_str(), volume->mountPoint.size() + 1);
	return B_OK;
}

status_t fs_volume_fsid(int32 dev, uint64* fsid)
{
	if (fsid == nullptr)
		return B_BAD_VALUE;
	// Known once for a mount (fs_stat_dev's statfs, or an earlier call): a
	// filesystem's ID does not change while it is mounted.
	std::shared_ptr<VolumeTable> table = CurrentVolumes::Get();
	std::optional<Volume> held = table->FindUnprobed(dev);
	if (held && held->flags != 0 && !tw::is_served_filesystem(held->fstype.c_str())
		&& !held->belowServed && table->FindFsid(dev, held->mountId, fsid))
		return B_OK;
	struct statx root;
	std::optional<Volume> volume = find_mounted(dev, &root, false);
	if (!volume || volume->flags == 0)
		return B_ENTRY_NOT_FOUND;
	if (tw::is_served_filesystem(volume->fstype.c_str()) || volume->belowServed)
		return B_UNSUPPORTED;
	struct statvfs sizes;
	if (statvfs(volume->mountPoint.c_str(), &sizes) != 0)
		return tw::status_from_errno(errno);
	*fsid = sizes.f_fsid;
	CurrentVolumes::Get()->KeepFsid(dev, volume->mountId, sizes.f_fsid);
	return B_OK;
}

// The volume of dev as the table holds it, without a look at its mount
// point.
static std::optional<Volume> held_volume(int32 dev)
{
	std::shared_ptr<VolumeTable> table = CurrentVolumes::Get();
	std::optional<Volume> volume = table->FindUnprobed(dev);
	if (!volume && !CurrentVolumes::IsWatched()) {
		table = CurrentVolumes::Refresh();
		volume = table->FindUnprobed(dev);
	}
	return volume;
}

// The name or UUID of the volume dev as the table holds it, without a look at
// its mount point nor the copy of a whole Volume.
static bool held_name(int32 dev, std::string* name, std::string* uuid)
{
	std::shared_ptr<VolumeTable> table = CurrentVolumes::Get();
	if (table->FindName(dev, name, uuid))
		return true;
	if (CurrentVolumes::IsWatched())
		return false;
	return CurrentVolumes::Refresh()->FindName(dev, name, uuid);
}

status_t fs_volume_name(int32 dev, char* buffer, size_t size)
{
	if (buffer == nullptr || size == 0)
		return B_BAD_VALUE;
	std::string name;
	if (!held_name(dev, &name, nullptr))
		return B_ENTRY_NOT_FOUND;
	copy_text(buffer, size, name);
	return B_OK;
}

status_t fs_volume_uuid(int32 dev, char* buffer, size_t size)
{
	if (buffer == nullptr || size == 0)
		return B_BAD_VALUE;
	// Asked right after fs_stat_dev: the table alone answers, without another
	// look at the mount point. A pseudo or memory filesystem has none.
	std::string uuid;
	if (!held_name(dev, nullptr, &uuid) && !held_volume(dev))
		return B_ENTRY_NOT_FOUND;
	if (uuid.size() >= size)
		return B_NAME_TOO_LONG;
	memcpy(buffer, uuid.c_str(), uuid.size() + 1);
	return B_OK;
}
