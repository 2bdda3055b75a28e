// The block device that a mount lies on, the whole disk that holds it, and
// whether reading it could wait on a FUSE or network server (a loop device
// over a file on such a filesystem).
#include "VolumeLabel.h"

#include <fcntl.h>
#include <libmount/libmount.h>
#include <limits.h>
#include <linux/loop.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tw {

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

} // namespace tw
