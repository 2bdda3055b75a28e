// Volume names and UUIDs from the kernel (FS_IOC_GETFSLABEL, FS_IOC_GETFSUUID),
// udev and libblkid: the chains that choose among them, and the kinds of
// filesystem that are never asked. udev's record is read in
// VolumeLabelUdev.cpp, a device by libblkid in VolumeLabelBlkid.cpp, and what
// lies under a mount in VolumeLabelDevice.cpp.
#include "VolumeLabel.h"

#include "Status.h"
#include "VolumeLabelReaders.h"

#include <blkid/blkid.h>
#include <errno.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The newer kernels' call for the filesystem's UUID, which Debian 12's headers
// lack.
#ifndef FS_IOC_GETFSUUID
struct fsuuid2 {
	__u8 len;
	__u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

namespace tw {

namespace {

bool is_block_node(const char* path, dev_t device)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device;
}

// As blkid prints it: lower-case hex, 8-4-4-4-12 for the usual 16 bytes. All
// zeros is the filesystem saying it has none (tune2fs -U clear), as to blkid.
std::string format_uuid(const unsigned char* bytes, size_t length)
{
	bool zero = true;
	for (size_t i = 0; i < length; i++)
		zero = zero && bytes[i] == 0;
	if (zero)
		return std::string();
	// By hand, not by snprintf: a new volume's UUID is formatted on the way
	// to its links, and sixteen calls of snprintf cost more than the ioctl.
	static const char kDigits[] = "0123456789abcdef";
	std::string text;
	text.reserve(length * 2 + 4);
	for (size_t i = 0; i < length; i++) {
		if (length == 16 && (i == 4 || i == 6 || i == 8 || i == 10))
			text += '-';
		text += kDigits[bytes[i] >> 4];
		text += kDigits[bytes[i] & 0xf];
	}
	return text;
}

} // namespace

namespace {

// O_DIRECTORY: a bind-mounted device node or FIFO must not be opened for real.
int open_mount_point(const char* mountPoint)
{
	return open(mountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

status_t label_of(int fd, std::string* label)
{
	char buffer[FSLABEL_MAX + 1] = {};
	if (ioctl(fd, FS_IOC_GETFSLABEL, buffer) != 0)
		return errno == ENOTTY || errno == EOPNOTSUPP ? B_UNSUPPORTED : status_from_errno(errno);
	label->assign(buffer, strnlen(buffer, FSLABEL_MAX));
	return B_OK;
}

status_t uuid_of(int fd, std::string* uuid)
{
	struct fsuuid2 answer = {};
	if (ioctl(fd, FS_IOC_GETFSUUID, &answer) != 0)
		return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL ? B_UNSUPPORTED
			: status_from_errno(errno);
	*uuid = format_uuid(answer.uuid, answer.len < sizeof(answer.uuid) ? answer.len
		: sizeof(answer.uuid));
	return B_OK;
}

// Asks the filesystem mounted at mountPoint one question through an open of
// its root.
status_t ask_mount_point(const char* mountPoint, status_t (*ask)(int, std::string*),
	std::string* answer)
{
	int fd = open_mount_point(mountPoint);
	if (fd < 0)
		return status_from_errno(errno);
	status_t status = ask(fd, answer);
	close(fd);
	return status;
}

} // namespace

status_t mount_point_label(const char* mountPoint, std::string* label)
{
	return ask_mount_point(mountPoint, label_of, label);
}

status_t mount_point_uuid(const char* mountPoint, std::string* uuid)
{
	return ask_mount_point(mountPoint, uuid_of, uuid);
}

namespace {

// The rest of the chain for a label or a UUID, after the ioctl: udev, then
// libblkid on the device node, unless reading the device could wait on a
// server (a loop device over a file on a FUSE or network filesystem).
// The device node that libblkid reads for a block device: the mount's source
// when it is that node.
std::string node_of_device(const char* source, dev_t device)
{
	std::string node;
	if (source != nullptr && strncmp(source, "/dev/", 5) == 0 && is_block_node(source, device))
		node = source;
	else if (char* name = blkid_devno_to_devname(device)) {
		node = name;
		free(name);
	}
	return node;
}

std::string identity_from_device(Identity which, const char* source, dev_t devno)
{
	std::string value;
	dev_t device = backing_block_device(source, devno);
	if (device == 0)
		return std::string();
	if (udev_value(device, which, &value) == B_OK)
		return value;
	if (device_read_may_wait_on_server(device))
		return std::string();

	std::string node = node_of_device(source, device);
	if (!node.empty() && device_file_value(node.c_str(), which, &value) == B_OK)
		return value;
	return std::string();
}

// Both, each as identity_from_device gives it, with one probe of the device
// for those udev does not know.
void identities_from_device(const char* source, dev_t devno, std::string* label,
	std::string* uuid)
{
	label->clear();
	uuid->clear();
	dev_t device = backing_block_device(source, devno);
	if (device == 0)
		return;
	std::string udevLabel;
	std::string udevUuid;
	status_t labelStatus;
	status_t uuidStatus;
	udev_values(device, &udevLabel, &labelStatus, &udevUuid, &uuidStatus);
	bool labelKnown = labelStatus == B_OK;
	if (labelKnown)
		*label = udevLabel;
	bool uuidKnown = uuidStatus == B_OK;
	if (uuidKnown)
		*uuid = udevUuid;
	if ((labelKnown && uuidKnown) || device_read_may_wait_on_server(device))
		return;
	std::string node = node_of_device(source, device);
	if (node.empty())
		return;
	std::string foundLabel;
	std::string foundUuid;
	if (device_file_values(node.c_str(), labelKnown ? nullptr : &foundLabel,
			uuidKnown ? nullptr : &foundUuid) != B_OK)
		return;
	if (!labelKnown)
		*label = foundLabel;
	if (!uuidKnown)
		*uuid = foundUuid;
}

// The names libblkid and udev give the filesystem type that the mount table
// calls fstype (the kernel's ext4 driver mounts ext2 and ext3 too); null when
// the device cannot be checked to hold a filesystem of that type.
const char* const* probe_types_of(const char* fstype)
{
	static const char* const kExt[] = {"ext4", "ext3", "ext2", nullptr};
	static const char* const kNtfs[] = {"ntfs", nullptr};
	static const char* const kVfat[] = {"vfat", nullptr};
	static const char* const kBtrfs[] = {"btrfs", nullptr};
	static const char* const kXfs[] = {"xfs", nullptr};
	static const char* const kExfat[] = {"exfat", nullptr};
	static const char* const kF2fs[] = {"f2fs", nullptr};
	static const struct {
		const char* fstype;
		const char* const* types;
	} kTypes[] = {{"ext4", kExt}, {"ext3", kExt}, {"ext2", kExt}, {"btrfs", kBtrfs},
		{"xfs", kXfs}, {"vfat", kVfat}, {"msdos", kVfat}, {"exfat", kExfat}, {"ntfs3", kNtfs},
		{"ntfs", kNtfs}, {"f2fs", kF2fs}};
	if (fstype == nullptr)
		return nullptr;
	for (const auto& entry : kTypes) {
		if (strcmp(fstype, entry.fstype) == 0)
			return entry.types;
	}
	return nullptr;
}

bool is_one_of(const char* name, const char* const* names)
{
	for (; name != nullptr && *names != nullptr; names++) {
		if (strcmp(name, *names) == 0)
			return true;
	}
	return false;
}

// The label and the UUID of a mounted filesystem from udev's record of the
// device it lies on, with nothing opened on the mount itself: an open
// descriptor there, however briefly held, makes an unmount in that instant
// fail with "target is busy". The record counts only when udev found a
// filesystem of the mount's own type there. False when udev has no record
// (no udevd runs) or another type. The device itself is not read here: right
// after a mount its first read is real I/O (a fifth of a millisecond on a
// loop device, more on a USB stick), fifty times the ioctl that follows.
bool identity_of_mounted_device(const char* fstype, const char* source, dev_t devno,
	std::string* label, std::string* uuid)
{
	const char* const* types = probe_types_of(fstype);
	dev_t device = backing_block_device(source, devno);
	if (types == nullptr || device == 0)
		return false;
	UdevRecord record;
	if (!udev_record_of(device, &record) || !record.hasType
		|| !is_one_of(record.type.c_str(), types))
		return false;
	*label = record.label;
	*uuid = record.uuid;
	return true;
}

// The chain for a label or a UUID: udev's record of the device as the mount's
// type, then the ioctl on the mount point, then udev and libblkid on whatever
// the device holds.
std::string volume_identity(Identity which, const char* mountPoint, const char* fstype,
	const char* source, dev_t devno)
{
	if (is_block_fuse_filesystem(fstype))
		return identity_from_device(which, source, devno);
	if (is_served_filesystem(fstype))
		return std::string();

	std::string label;
	std::string uuid;
	if (identity_of_mounted_device(fstype, source, devno, &label, &uuid))
		return which == Identity::kLabel ? label : uuid;
	// The ioctl is answered by the filesystem itself: when it answers, an
	// empty value is the truth, not a reason to ask elsewhere.
	std::string value;
	if ((which == Identity::kLabel ? mount_point_label(mountPoint, &value)
			: mount_point_uuid(mountPoint, &value)) == B_OK)
		return value;
	return identity_from_device(which, source, devno);
}

} // namespace

std::string device_label(const char* source, dev_t devno)
{
	return identity_from_device(Identity::kLabel, source, devno);
}

std::string device_uuid(const char* source, dev_t devno)
{
	return identity_from_device(Identity::kUuid, source, devno);
}

std::string volume_label(const char* mountPoint, const char* fstype, const char* source,
	dev_t devno)
{
	return volume_identity(Identity::kLabel, mountPoint, fstype, source, devno);
}

std::string volume_uuid(const char* mountPoint, const char* fstype, const char* source,
	dev_t devno)
{
	return volume_identity(Identity::kUuid, mountPoint, fstype, source, devno);
}

void volume_label_and_uuid(const char* mountPoint, const char* fstype, const char* source,
	dev_t devno, std::string* label, std::string* uuid)
{
	label->clear();
	uuid->clear();
	if (is_block_fuse_filesystem(fstype)) {
		identities_from_device(source, devno, label, uuid);
		return;
	}
	if (is_served_filesystem(fstype))
		return;
	if (identity_of_mounted_device(fstype, source, devno, label, uuid))
		return;
	// One open of the mount point for both ioctls: a new volume is probed on
	// the way from its mount to its links. The descriptor is held for as
	// short a time as can be: an unmount meanwhile fails as busy (a system
	// without udev only).
	status_t labelStatus = B_ERROR;
	status_t uuidStatus = B_ERROR;
	int fd = open_mount_point(mountPoint);
	if (fd >= 0) {
		labelStatus = label_of(fd, label);
		uuidStatus = uuid_of(fd, uuid);
		close(fd);
	}
	if (labelStatus != B_OK && uuidStatus != B_OK)
		identities_from_device(source, devno, label, uuid);
	else if (labelStatus != B_OK)
		*label = identity_from_device(Identity::kLabel, source, devno);
	else if (uuidStatus != B_OK)
		*uuid = identity_from_device(Identity::kUuid, source, devno);
}

std::string unlabelled_volume_name(const char* mountPoint)
{
	std::string path = mountPoint != nullptr ? mountPoint : "";
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	size_t slash = path.rfind('/');
	std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
	return leaf.empty() ? std::string("/") : leaf;
}

bool is_network_filesystem(const char* fstype)
{
	if (fstype == nullptr)
		return false;
	if (mnt_fstype_is_netfs(fstype) != 0)
		return true;
	// Kernel network filesystems that libmount 2.38 does not list.
	static const char* const kMore[] = {"ceph", "coda", "davfs", "lustre", "orangefs"};
	for (const char* type : kMore) {
		if (strcmp(fstype, type) == 0)
			return true;
	}
	return false;
}

bool is_fuse_filesystem(const char* fstype)
{
	return fstype != nullptr
		&& (strcmp(fstype, "fuse") == 0 || strcmp(fstype, "fuseblk") == 0
			|| strncmp(fstype, "fuse.", 5) == 0);
}

bool is_block_fuse_filesystem(const char* fstype)
{
	return fstype != nullptr && strcmp(fstype, "fuseblk") == 0;
}

bool is_served_filesystem(const char* fstype)
{
	return is_fuse_filesystem(fstype) || is_network_filesystem(fstype);
}

} // namespace tw
