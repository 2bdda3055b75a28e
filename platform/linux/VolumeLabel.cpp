// Volume names and UUIDs from the kernel (FS_IOC_GETFSLABEL, FS_IOC_GETFSUUID),
// udev and libblkid.
#include "VolumeLabel.h"

#include "Status.h"

#include <blkid/blkid.h>
#include <algorithm>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <libudev.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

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

// What a volume is known by besides its mount point.
enum class Identity { kLabel, kUuid };

// udev writes bytes outside a safe set as \xNN into ID_FS_LABEL_ENC.
std::string decode_udev_string(const char* encoded)
{
	std::string decoded;
	for (const char* p = encoded; *p != '\0'; p++) {
		if (p[0] == '\\' && p[1] == 'x' && isxdigit((unsigned char)p[2])
			&& isxdigit((unsigned char)p[3])) {
			char hex[3] = {p[2], p[3], '\0'};
			decoded += (char)strtol(hex, nullptr, 16);
			p += 3;
		} else
			decoded += *p;
	}
	return decoded;
}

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
	std::string text;
	for (size_t i = 0; i < length; i++) {
		if (length == 16 && (i == 4 || i == 6 || i == 8 || i == 10))
			text += '-';
		char hex[3];
		snprintf(hex, sizeof(hex), "%02x", bytes[i]);
		text += hex;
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

// What udev's record of a block device says of the filesystem on it, where
// udevd made one.
struct UdevRecord {
	bool hasType = false;
	std::string type;
	bool hasLabel = false;
	std::string label;      // the encoded value decoded (it keeps blanks and
	bool hasUuid = false;   // bytes the plain one mangles), else the plain one
	std::string uuid;
};

// udev's answers, by device, with the record file they came from.
struct KeptUdevRecord {
	dev_t device;
	struct stat file;
	UdevRecord record;
};
std::mutex sUdevRecordsLock;
std::vector<KeptUdevRecord> sUdevRecords;   // one per block device asked about

bool same_file(const struct stat& a, const struct stat& b)
{
	return a.st_ino == b.st_ino && a.st_size == b.st_size
		&& a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
		&& a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// False when udev has no record of the device (no udevd runs, or it has not
// seen the device yet). udev keeps what it knows of a device in a file of its
// own, written anew (a new file renamed over the old) at every event of the
// device, and the values asked for here come from that file alone: while it
// is the same file, the answer is the one the library gave last time. The
// library's walk through sysfs costs some 80 us, and a table without unique
// mount IDs asks again after every block volume at every wake-up.
bool udev_record_of(dev_t blockDevice, UdevRecord* record)
{
	char database[64];
	snprintf(database, sizeof(database), "/run/udev/data/b%u:%u", major(blockDevice),
		minor(blockDevice));
	struct stat before;
	if (stat(database, &before) != 0)
		return false;
	{
		std::lock_guard<std::mutex> lock(sUdevRecordsLock);
		for (const KeptUdevRecord& kept : sUdevRecords) {
			if (kept.device == blockDevice && same_file(kept.file, before)) {
				*record = kept.record;
				return true;
			}
		}
	}
	struct udev* udev = udev_new();
	if (udev == nullptr)
		return false;
	bool known = false;
	UdevRecord found;
	struct udev_device* device = udev_device_new_from_devnum(udev, 'b', blockDevice);
	if (device != nullptr && udev_device_get_is_initialized(device) > 0) {
		known = true;
		auto property = [device](const char* encodedKey, const char* plainKey,
							std::string* value) {
			if (const char* encoded = udev_device_get_property_value(device, encodedKey)) {
				*value = decode_udev_string(encoded);
				return true;
			}
			const char* plain = udev_device_get_property_value(device, plainKey);
			if (plain == nullptr)
				return false;
			*value = plain;
			return true;
		};
		if (const char* type = udev_device_get_property_value(device, "ID_FS_TYPE")) {
			found.hasType = true;
			found.type = type;
		}
		found.hasLabel = property("ID_FS_LABEL_ENC", "ID_FS_LABEL", &found.label);
		found.hasUuid = property("ID_FS_UUID_ENC", "ID_FS_UUID", &found.uuid);
	}
	if (device != nullptr)
		udev_device_unref(device);
	udev_unref(udev);
	if (!known)
		return false;
	// Kept only when the file did not change while the library read it.
	struct stat after;
	if (stat(database, &after) == 0 && same_file(before, after)) {
		std::lock_guard<std::mutex> lock(sUdevRecordsLock);
		auto kept = std::find_if(sUdevRecords.begin(), sUdevRecords.end(),
			[blockDevice](const KeptUdevRecord& k) { return k.device == blockDevice; });
		if (kept == sUdevRecords.end() && sUdevRecords.size() < 4096)
			kept = sUdevRecords.insert(sUdevRecords.end(), KeptUdevRecord{});
		if (kept != sUdevRecords.end())
			*kept = KeptUdevRecord{blockDevice, before, found};
	}
	*record = std::move(found);
	return true;
}

// The label and the UUID (each when asked for) in udev's record of a block
// device. Each status is B_ENTRY_NOT_FOUND when udev does not know that value;
// a record of a filesystem without one gives it empty.
void udev_values(dev_t blockDevice, std::string* label, status_t* labelStatus,
	std::string* uuid, status_t* uuidStatus)
{
	UdevRecord record;
	bool known = udev_record_of(blockDevice, &record);
	auto value = [&](bool has, const std::string& text, std::string* into) {
		if (!known || (!has && !record.hasType))
			return B_ENTRY_NOT_FOUND;
		*into = has ? text : std::string();
		return B_OK;
	};
	if (label != nullptr)
		*labelStatus = value(record.hasLabel, record.label, label);
	if (uuid != nullptr)
		*uuidStatus = value(record.hasUuid, record.uuid, uuid);
}

status_t udev_value(dev_t blockDevice, Identity which, std::string* value)
{
	status_t status;
	if (which == Identity::kLabel)
		udev_values(blockDevice, value, &status, nullptr, nullptr);
	else
		udev_values(blockDevice, nullptr, nullptr, value, &status);
	return status;
}

// The label and the UUID (each when asked for) of what a device file holds,
// in one probe: a probe reads the superblocks of every type libblkid knows,
// hundreds of microseconds, whatever it is asked to report.
status_t device_file_values(const char* path, std::string* label, std::string* uuid)
{
	blkid_probe probe = blkid_new_probe_from_filename(path);
	if (probe == nullptr)
		return errno != 0 ? status_from_errno(errno) : B_ERROR;
	blkid_probe_enable_superblocks(probe, 1);
	blkid_probe_set_superblocks_flags(probe, (label != nullptr ? BLKID_SUBLKS_LABEL : 0)
		| (uuid != nullptr ? BLKID_SUBLKS_UUID : 0) | BLKID_SUBLKS_TYPE);
	status_t status;
	int result = blkid_do_safeprobe(probe);
	if (result == 0) {
		auto lookup = [probe](const char* name, std::string* value) {
			const char* found = nullptr;
			size_t length = 0;
			if (blkid_probe_lookup_value(probe, name, &found, &length) == 0 && found != nullptr)
				value->assign(found, strnlen(found, length));
			else
				value->clear();
		};
		if (label != nullptr)
			lookup("LABEL", label);
		if (uuid != nullptr)
			lookup("UUID", uuid);
		status = B_OK;
	} else
		status = result < 0 ? B_IO_ERROR : B_BAD_DATA;
	blkid_free_probe(probe);
	return status;
}

status_t device_file_value(const char* path, Identity which, std::string* value)
{
	return which == Identity::kLabel ? device_file_values(path, value, nullptr)
		: device_file_values(path, nullptr, value);
}

} // namespace

status_t udev_label(dev_t blockDevice, std::string* label)
{
	return udev_value(blockDevice, Identity::kLabel, label);
}

status_t device_file_label(const char* path, std::string* label)
{
	return device_file_value(path, Identity::kLabel, label);
}

status_t device_file_uuid(const char* path, std::string* uuid)
{
	return device_file_value(path, Identity::kUuid, uuid);
}

dev_t backing_block_device(const char* source, dev_t devno)
{
	if (major(devno) != 0)
		return devno;
	// Only nodes under /dev: a source elsewhere may lie on a network share.
	struct stat st;
	if (source != nullptr && strncmp(source, "/dev/", 5) == 0 && stat(source, &st) == 0
		&& S_ISBLK(st.st_mode))
		return st.st_rdev;
	return 0;
}

std::string whole_disk_directory(dev_t device)
{
	char link[64];
	snprintf(link, sizeof(link), "/sys/dev/block/%u:%u", major(device), minor(device));
	// The link reads "../../devices/...": one readlink, where realpath reads
	// every component of the path. Anything else is resolved in full.
	char target[PATH_MAX];
	ssize_t length = readlink(link, target, sizeof(target) - 1);
	if (length <= 0)
		return std::string();
	target[length] = '\0';
	std::string disk;
	if (strncmp(target, "../../devices/", 14) == 0 && strstr(target + 13, "/../") == nullptr
		&& strstr(target + 13, "/./") == nullptr)
		disk = std::string("/sys/") + (target + 6);
	else {
		char* resolved = realpath(link, nullptr);
		if (resolved == nullptr)
			return std::string();
		disk = resolved;
		free(resolved);
	}
	if (access((disk + "/partition").c_str(), F_OK) == 0)
		disk.erase(disk.rfind('/'));
	return disk;
}

namespace {

// The filesystem type of the mount whose superblock is device, from the
// mount table: "" when no mount in this namespace has it.
std::string fstype_of_device(dev_t device)
{
	std::string fstype;
	struct libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
	if (table == nullptr)
		return fstype;
	struct libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
	struct libmnt_fs* fs;
	while (iter != nullptr && mnt_table_next_fs(table, iter, &fs) == 0) {
		if (mnt_fs_get_devno(fs) == device && mnt_fs_get_fstype(fs) != nullptr) {
			fstype = mnt_fs_get_fstype(fs);
			break;
		}
	}
	mnt_free_iter(iter);
	mnt_unref_table(table);
	return fstype;
}

// Whether a kernel filesystem that sysfs lists by its disk (ext4, xfs, f2fs)
// is mounted from the block device: then a file on it is read by the kernel
// alone, and the mount table (thousands of lines, milliseconds to read on some
// systems) need not be asked.
bool kernel_filesystem_on(dev_t device)
{
	char link[64];
	snprintf(link, sizeof(link), "/sys/dev/block/%u:%u", major(device), minor(device));
	char target[PATH_MAX];
	ssize_t length = readlink(link, target, sizeof(target) - 1);
	if (length <= 0)
		return false;
	target[length] = '\0';
	const char* name = strrchr(target, '/');
	name = name != nullptr ? name + 1 : target;
	if (name[0] == '\0' || name[0] == '.')
		return false;
	for (const char* type : {"ext4", "xfs", "f2fs"}) {
		std::string path = std::string("/sys/fs/") + type + "/" + name;
		if (access(path.c_str(), F_OK) == 0)
			return true;
	}
	return false;
}

} // namespace

bool device_read_may_wait_on_server(dev_t device)
{
	// A loop device within a loop device within ...: each one's backing file
	// is looked at, a few deep.
	for (int depth = 0; depth < 4; depth++) {
		std::string disk = whole_disk_directory(device);
		if (disk.empty() || access((disk + "/loop/backing_file").c_str(), F_OK) != 0)
			return false;
		// The loop device's own answer names the filesystem of its backing
		// file without a look at the file (which a hung server would hold).
		// The node is opened, never read.
		std::string node = "/dev/" + disk.substr(disk.rfind('/') + 1);
		int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
		if (fd < 0)
			return true;
		struct loop_info64 info = {};
		int result = ioctl(fd, LOOP_GET_STATUS64, &info);
		close(fd);
		if (result != 0)
			return true;
		dev_t backing = (dev_t)info.lo_device;
		if (major(backing) != 0 && kernel_filesystem_on(backing)) {
			device = backing;
			continue;
		}
		std::string fstype = fstype_of_device(backing);
		// Not mounted here (set up in another namespace): nothing tells.
		if (fstype.empty() || is_served_filesystem(fstype.c_str()))
			return true;
		if (major(backing) == 0)
			return false;
		device = backing;
	}
	return true;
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
