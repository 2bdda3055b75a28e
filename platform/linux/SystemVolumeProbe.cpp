// The running system's answers to a volume table's questions about a new
// filesystem: statx on the mount point, the label chain of VolumeLabel, sysfs
// for the disk, one xattr call.
#include "VolumeProbe.h"

#include "VolumeLabel.h"
#include "VolumeTableKernel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tw {

namespace {

// A partition's own "removable" is always 0; its disk's tells.
bool disk_is_removable(dev_t device)
{
	std::string disk = whole_disk_directory(device);
	if (disk.empty())
		return false;
	// USB disks often call themselves fixed; a user unplugs them all the same.
	if (disk.find("/usb") != std::string::npos)
		return true;
	// open and read: a stdio stream would add an fstat and a buffer.
	char value = '0';
	int descriptor = open((disk + "/removable").c_str(), O_RDONLY | O_CLOEXEC);
	if (descriptor >= 0) {
		if (read(descriptor, &value, 1) != 1)
			value = '0';
		close(descriptor);
	}
	return value == '1';
}

class SystemVolumeProbe : public VolumeProbe {
public:
	dev_t StatDevice(const MountEntry& entry) override
	{
		if (entry.belowServed)
			return 0;
		// AT_STATX_DONT_SYNC answers from the cache; the mount ID tells an
		// over-mounted mount point from our own.
		struct statx stx;
		unsigned int idMask = entry.uniqueId ? kernel::kStatxMountIdUnique : STATX_MNT_ID;
		if (statx(AT_FDCWD, entry.target, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW,
				STATX_INO | idMask, &stx) != 0)
			return 0;
		if ((stx.stx_mask & idMask) != 0 && stx.stx_mnt_id != entry.id)
			return 0;
		return makedev(stx.stx_dev_major, stx.stx_dev_minor);
	}

	// A mount point inside a served filesystem's mount is never opened: the
	// device alone is asked, as for fuseblk. (A served filesystem there is
	// asked nothing at all, as anywhere.)
	static bool OnlyDevice(const MountEntry& entry)
	{
		return entry.belowServed && !is_served_filesystem(entry.fstype);
	}

	std::string Label(const MountEntry& entry) override
	{
		if (OnlyDevice(entry))
			return device_label(entry.source, entry.devno);
		return volume_label(entry.target, entry.fstype, entry.source, entry.devno);
	}

	std::string Uuid(const MountEntry& entry) override
	{
		if (OnlyDevice(entry))
			return device_uuid(entry.source, entry.devno);
		return volume_uuid(entry.target, entry.fstype, entry.source, entry.devno);
	}

	void Identify(const MountEntry& entry, std::string* label, std::string* uuid) override
	{
		if (OnlyDevice(entry)) {
			*label = device_label(entry.source, entry.devno);
			*uuid = device_uuid(entry.source, entry.devno);
		} else
			volume_label_and_uuid(entry.target, entry.fstype, entry.source, entry.devno, label,
				uuid);
	}

	bool IsRemovable(const MountEntry& entry) override
	{
		// The source of a FUSE mount without a device of its own is what its
		// server says (fusermount lets any user set it): it names no disk.
		if (is_fuse_filesystem(entry.fstype) && !is_block_fuse_filesystem(entry.fstype))
			return false;
		dev_t device = backing_block_device(entry.source, entry.devno);
		return device != 0 && disk_is_removable(device);
	}

	bool HasUserAttributes(const MountEntry& entry) override
	{
		if (entry.belowServed || is_served_filesystem(entry.fstype))
			return false;
		// Asking for a name that is not there: ENODATA means the filesystem
		// handles user attributes, ENOTSUP that it does not.
		if (lgetxattr(entry.target, "user.tarnwick.probe", nullptr, 0) >= 0)
			return true;
		return errno == ENODATA || errno == ERANGE;
	}
};

} // namespace

VolumeProbe& system_volume_probe()
{
	static SystemVolumeProbe probe;
	return probe;
}

} // namespace tw
