// Reading a mountinfo table into volumes, diffing two tables by device number,
// and the process's current table.
#include "VolumeTable.h"

#include "Status.h"
#include "VolumeLabel.h"
#include "fs_info.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <limits.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tw {

namespace {

// The sysfs directory of a block device's whole disk: a partition's own
// "removable" is always 0, its disk's tells.
bool disk_is_removable(dev_t device)
{
	char link[64];
	snprintf(link, sizeof(link), "/sys/dev/block/%u:%u", major(device), minor(device));
	char* resolved = realpath(link, nullptr);
	if (resolved == nullptr)
		return false;
	std::string disk = resolved;
	free(resolved);
	if (access((disk + "/partition").c_str(), F_OK) == 0)
		disk.erase(disk.rfind('/'));
	// USB disks often call themselves fixed; a user unplugs them all the same.
	if (disk.find("/usb") != std::string::npos)
		return true;
	char value = '0';
	FILE* file = fopen((disk + "/removable").c_str(), "re");
	if (file != nullptr) {
		if (fread(&value, 1, 1, file) != 1)
			value = '0';
		fclose(file);
	}
	return value == '1';
}

class SystemVolumeProbe : public VolumeProbe {
public:
	dev_t StatDevice(const MountEntry& entry) override
	{
		// AT_STATX_DONT_SYNC answers from the cache; the mount id tells an
		// over-mounted mount point from our own.
		struct statx stx;
		if (statx(AT_FDCWD, entry.target, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW,
				STATX_INO | STATX_MNT_ID, &stx) != 0)
			return 0;
		if ((stx.stx_mask & STATX_MNT_ID) != 0 && stx.stx_mnt_id != (uint64)entry.id)
			return 0;
		return makedev(stx.stx_dev_major, stx.stx_dev_minor);
	}

	std::string Label(const MountEntry& entry) override
	{
		return volume_label(entry.target, entry.fstype, entry.source, entry.devno);
	}

	bool IsRemovable(const MountEntry& entry) override
	{
		dev_t device = backing_block_device(entry.source, entry.devno);
		return device != 0 && disk_is_removable(device);
	}

	bool HasUserAttributes(const MountEntry& entry) override
	{
		if (is_served_filesystem(entry.fstype))
			return false;
		// Asking for a name that is not there: ENODATA means the filesystem
		// handles user attributes, ENOTSUP that it does not.
		if (lgetxattr(entry.target, "user.tarnwick.probe", nullptr, 0) >= 0)
			return true;
		return errno == ENODATA || errno == ERANGE;
	}
};

class NullVolumeProbe : public VolumeProbe {
public:
	dev_t StatDevice(const MountEntry&) override { return 0; }
	std::string Label(const MountEntry&) override { return std::string(); }
	bool IsRemovable(const MountEntry&) override { return false; }
	bool HasUserAttributes(const MountEntry&) override { return false; }
};

// Whether a comma-separated option string holds the option "ro".
bool says_read_only(const char* options)
{
	if (options == nullptr)
		return false;
	for (const char* p = options; *p != '\0';) {
		const char* end = strchr(p, ',');
		size_t length = end != nullptr ? (size_t)(end - p) : strlen(p);
		if (length == 2 && p[0] == 'r' && p[1] == 'o')
			return true;
		if (end == nullptr)
			break;
		p = end + 1;
	}
	return false;
}

// libmount counts a FUSE mount without a subtype ("fuse") as a pseudo
// filesystem; it is a FUSE volume like any other.
bool is_pseudo(libmnt_fs* fs, const char* fstype)
{
	return mnt_fs_is_pseudofs(fs) != 0 && strcmp(fstype, "fuse") != 0;
}

// Filesystems whose files report a per-subvolume st_dev, not the number in
// the mount table.
bool reports_own_st_dev(const char* fstype)
{
	return strcmp(fstype, "btrfs") == 0;
}

bool same_filesystem(const Volume& a, const Volume& b)
{
	return a.fstype == b.fstype && a.source == b.source;
}

const uint32 kProbedFlags = B_FS_IS_REMOVABLE | B_FS_HAS_ATTR;

} // namespace

VolumeProbe& system_volume_probe()
{
	static SystemVolumeProbe probe;
	return probe;
}

VolumeProbe& null_volume_probe()
{
	static NullVolumeProbe probe;
	return probe;
}

int32 volume_dev(dev_t devno)
{
	return devno <= (dev_t)INT32_MAX ? (int32)devno : -1;
}

status_t VolumeTable::Read(const char* mountInfoPath, VolumeProbe& probe,
	const VolumeTable* previous)
{
	libmnt_table* table = mnt_new_table();
	if (table == nullptr)
		return B_NO_MEMORY;
	int result = mnt_table_parse_file(table, mountInfoPath);
	if (result != 0) {
		mnt_unref_table(table);
		return result < 0 ? status_from_errno(-result) : B_BAD_DATA;
	}
	libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
	if (iter == nullptr) {
		mnt_unref_table(table);
		return B_NO_MEMORY;
	}

	std::vector<Volume> volumes;
	std::unordered_map<int32, size_t> index;
	int count = mnt_table_get_nents(table);
	volumes.reserve(count);
	index.reserve(count);

	libmnt_fs* fs;
	while (mnt_table_next_fs(table, iter, &fs) == 0) {
		MountEntry entry;
		entry.id = mnt_fs_get_id(fs);
		entry.devno = mnt_fs_get_devno(fs);
		if (const char* target = mnt_fs_get_target(fs))
			entry.target = target;
		if (const char* source = mnt_fs_get_source(fs))
			entry.source = source;
		if (const char* fstype = mnt_fs_get_fstype(fs))
			entry.fstype = fstype;

		bool pseudo = is_pseudo(fs, entry.fstype);
		dev_t devno = entry.devno;
		if (!pseudo && reports_own_st_dev(entry.fstype)) {
			if (dev_t statDevice = probe.StatDevice(entry))
				devno = statDevice;
		}
		int32 dev = volume_dev(devno);
		if (dev < 0)
			continue;

		auto [slot, isNew] = index.try_emplace(dev, volumes.size());
		if (!isNew) {
			volumes[slot->second].mountCount++;
			continue;
		}

		Volume& volume = volumes.emplace_back();
		volume.dev = dev;
		volume.mountPoint = entry.target;
		volume.source = entry.source;
		volume.fstype = entry.fstype;
		volume.mountCount = 1;
		if (!pseudo) {
			volume.flags = B_FS_IS_PERSISTENT;
			if (says_read_only(mnt_fs_get_vfs_options(fs))
				|| says_read_only(mnt_fs_get_fs_options(fs)))
				volume.flags |= B_FS_IS_READONLY;
			if (is_network_filesystem(entry.fstype))
				volume.flags |= B_FS_IS_SHARED;

			const Volume* known = previous != nullptr ? previous->Find(dev) : nullptr;
			if (known != nullptr && same_filesystem(*known, volume)) {
				volume.label = known->label;
				volume.flags |= known->flags & kProbedFlags;
			} else {
				volume.label = probe.Label(entry);
				if (probe.IsRemovable(entry))
					volume.flags |= B_FS_IS_REMOVABLE;
				if (probe.HasUserAttributes(entry))
					volume.flags |= B_FS_HAS_ATTR;
			}
		}
		volume.name = volume.label.empty() ? unlabelled_volume_name(entry.target) : volume.label;
	}
	mnt_free_iter(iter);
	mnt_unref_table(table);

	fVolumes = std::move(volumes);
	fIndex = std::move(index);
	return B_OK;
}

const Volume* VolumeTable::Find(int32 dev) const
{
	auto found = fIndex.find(dev);
	return found != fIndex.end() ? &fVolumes[found->second] : nullptr;
}

VolumeTableDiff VolumeTable::Diff(const VolumeTable& before, const VolumeTable& after)
{
	VolumeTableDiff diff;
	for (const Volume& volume : after.fVolumes) {
		const Volume* old = before.Find(volume.dev);
		if (old == nullptr || !same_filesystem(*old, volume))
			diff.appeared.push_back(volume.dev);
	}
	for (const Volume& volume : before.fVolumes) {
		const Volume* now = after.Find(volume.dev);
		if (now == nullptr || !same_filesystem(*now, volume))
			diff.disappeared.push_back(volume.dev);
	}
	return diff;
}

namespace {

std::mutex sCurrentLock;
std::shared_ptr<const VolumeTable> sCurrent;
// Set while a FixedVolumeTable lives.
std::shared_ptr<const VolumeTable> sFixed;
std::atomic<int> sWatchCount{0};

} // namespace

std::shared_ptr<const VolumeTable> CurrentVolumes::Get()
{
	{
		std::lock_guard<std::mutex> lock(sCurrentLock);
		if (sFixed != nullptr)
			return sFixed;
		if (sCurrent != nullptr)
			return sCurrent;
	}
	return Refresh();
}

std::shared_ptr<const VolumeTable> CurrentVolumes::Refresh(status_t* status)
{
	if (std::shared_ptr<const VolumeTable> fixed = Fixed()) {
		if (status != nullptr)
			*status = B_OK;
		return fixed;
	}
	std::shared_ptr<const VolumeTable> previous;
	{
		std::lock_guard<std::mutex> lock(sCurrentLock);
		previous = sCurrent;
	}
	auto table = std::make_shared<VolumeTable>();
	status_t result = table->Read(VolumeTable::kProcMountInfo, system_volume_probe(),
		previous.get());
	if (status != nullptr)
		*status = result;
	if (result != B_OK)
		// An unreadable table (out of descriptors, say) keeps the last one.
		return previous != nullptr ? previous : std::make_shared<const VolumeTable>();
	std::lock_guard<std::mutex> lock(sCurrentLock);
	sCurrent = table;
	return table;
}

void CurrentVolumes::AddWatch()
{
	sWatchCount++;
}

void CurrentVolumes::RemoveWatch()
{
	sWatchCount--;
}

bool CurrentVolumes::IsWatched()
{
	return sWatchCount.load() > 0;
}

std::shared_ptr<const VolumeTable> CurrentVolumes::Fixed()
{
	std::lock_guard<std::mutex> lock(sCurrentLock);
	return sFixed;
}

void CurrentVolumes::Fix(std::shared_ptr<const VolumeTable> table)
{
	std::lock_guard<std::mutex> lock(sCurrentLock);
	sFixed = std::move(table);
}

FixedVolumeTable::FixedVolumeTable(const char* mountInfoPath)
{
	auto table = std::make_shared<VolumeTable>();
	fStatus = table->Read(mountInfoPath, null_volume_probe());
	if (fStatus != B_OK)
		table = std::make_shared<VolumeTable>();
	CurrentVolumes::Fix(std::move(table));
}

FixedVolumeTable::~FixedVolumeTable()
{
	CurrentVolumes::Fix(nullptr);
}

} // namespace tw
