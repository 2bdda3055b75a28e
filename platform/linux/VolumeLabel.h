// The name of a volume: its filesystem's label, looked up the cheapest way that
// works, or the last component of its mount point when it has none; and its
// UUID, looked up the same way.
//
// The lookups are plain blocking calls on the caller's thread; they are made
// once per newly seen filesystem (see VolumeTable), never for pseudo or
// network filesystems, and never through a FUSE server: a FUSE filesystem on a
// block device of its own (fuseblk: ntfs-3g, exfat-fuse) is known by what udev
// or libblkid reads from that device, any other FUSE filesystem by its mount
// point alone. A device whose reads could wait on a server (a loop device over
// a file on a FUSE or network filesystem) is never read.
#ifndef TW_VOLUME_LABEL_H
#define TW_VOLUME_LABEL_H

#include "SupportDefs.h"

#include <string>
#include <sys/types.h>

namespace tw {

// FS_IOC_GETFSLABEL on the mount point (ext4, btrfs, xfs, f2fs; no privilege
// needed). B_OK with an empty label when the filesystem has none;
// B_UNSUPPORTED when the filesystem does not answer this call.
status_t mount_point_label(const char* mountPoint, std::string* label);

// FS_IOC_GETFSUUID on the mount point (newer kernels: ext4 and xfs, btrfs on
// some; no privilege needed), as blkid prints it. B_OK with an empty UUID when
// the filesystem's is all zeros; B_UNSUPPORTED when the kernel or the
// filesystem does not answer this call.
status_t mount_point_uuid(const char* mountPoint, std::string* uuid);

// udev's label of a block device (ID_FS_LABEL_ENC decoded, so blanks stay
// blanks; else ID_FS_LABEL). B_OK with an empty label when udev probed the
// device and found none; B_ENTRY_NOT_FOUND when udev does not know it.
status_t udev_label(dev_t blockDevice, std::string* label);

// A libblkid probe of a device node or an image file (vfat, exfat, ntfs, ...;
// needs read access). B_OK with an empty label for a filesystem without one;
// B_BAD_DATA when no single filesystem is found there.
status_t device_file_label(const char* path, std::string* label);
// A libblkid probe for the filesystem's UUID, in the same way.
status_t device_file_uuid(const char* path, std::string* uuid);

// Whether reading the block device could wait on a FUSE or network server:
// a loop device whose backing file lies on such a filesystem (or on another
// loop device that does), or whose backing file's filesystem cannot be told
// (its node cannot be opened, or it is not mounted in this namespace).
bool device_read_may_wait_on_server(dev_t device);

// The sysfs directory of the whole disk that holds a block device (a
// partition's parent), "" when sysfs does not know it.
std::string whole_disk_directory(dev_t device);

// The block device a filesystem lives on: the mount table's device number when
// it names one, else the source when it is a block device node under /dev
// (btrfs shows an anonymous number). 0 when there is none.
dev_t backing_block_device(const char* source, dev_t devno);

// The label and the UUID of the filesystem on the block device a mount names
// (the source when it is that device's node under /dev, else the device
// number), without a look at the mount point: udev, then libblkid on the node
// (not for a device whose reads could wait on a server). Empty when unknown.
std::string device_label(const char* source, dev_t devno);
std::string device_uuid(const char* source, dev_t devno);

// The label of a mounted filesystem. First udev's record of its device, for a
// filesystem of the mount's type, with nothing opened on the mount (an open
// descriptor there makes an unmount in that instant fail as busy); then the
// ioctl, then udev and libblkid for whatever the device holds. Empty when it
// has none or none could be read.
std::string volume_label(const char* mountPoint, const char* fstype, const char* source,
	dev_t devno);

// The UUID of a mounted filesystem, as blkid prints it, by the same chain as
// the label. Empty when it has none or none could be read.
std::string volume_uuid(const char* mountPoint, const char* fstype, const char* source,
	dev_t devno);

// Both at once, as volume_label and volume_uuid give them, with one look at
// udev's record, or the mount point opened once for the two ioctls.
void volume_label_and_uuid(const char* mountPoint, const char* fstype, const char* source,
	dev_t devno, std::string* label, std::string* uuid);

// The name of a volume without a label: the last component of its mount point,
// "/" for the root filesystem.
std::string unlabelled_volume_name(const char* mountPoint);

// Network filesystems: libmount's list (mnt_fstype_is_netfs) and the few
// kernel ones it lacks (ceph, ...).
bool is_network_filesystem(const char* fstype);
// "fuse", "fuseblk" and "fuse.<subtype>".
bool is_fuse_filesystem(const char* fstype);
// "fuseblk": a FUSE filesystem on a block device that the kernel opened
// itself, so that the mount's device number names that device with
// authority. The source and device of any other FUSE mount are what its
// server chose to say.
bool is_block_fuse_filesystem(const char* fstype);
// Network and FUSE filesystems: a server or a daemon answers every call on
// them, so a dead one makes the call hang. The volume layer never calls into
// them from the loop.
bool is_served_filesystem(const char* fstype);

} // namespace tw

#endif
