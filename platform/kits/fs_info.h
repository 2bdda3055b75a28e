// Mounted volumes: enumeration and description.
//
// On Linux a volume is one mounted filesystem, named by its device number as
// stat(2) gives it for files on it, kept in 32 bits. A filesystem mounted at
// several places is one volume. The table is read from libmount; while a
// BVolumeRoster watches, these calls answer from the table it keeps current.
#ifndef TW_FS_INFO_H
#define TW_FS_INFO_H

#include "StorageDefs.h"
#include "SupportDefs.h"

// Capability flags. Pseudo and memory filesystems (proc, tmpfs, ...) have none.
enum {
	B_FS_IS_READONLY = 0x00000001,
	B_FS_IS_REMOVABLE = 0x00000002,
	B_FS_IS_PERSISTENT = 0x00000004,
	B_FS_IS_SHARED = 0x00000008,
	B_FS_HAS_MIME = 0x00010000,
	B_FS_HAS_ATTR = 0x00020000,
	B_FS_HAS_QUERY = 0x00040000
};

struct fs_info {
	int32 dev;
	ino_t root;
	uint32 flags;
	off_t block_size;
	off_t io_size;
	off_t total_blocks;
	off_t free_blocks;
	off_t total_nodes;
	off_t free_nodes;
	char device_name[128];
	// The filesystem's label; without one, the last component of its mount
	// point ("/" for the root filesystem).
	char volume_name[B_FILE_NAME_LENGTH];
	char fsh_name[B_OS_NAME_LENGTH];
};

// The next mounted volume in mount order, starting with *cookie = 0; negative
// when there is none left.
int32 next_dev(int32* cookie);
// 0 and *info filled, or a negative status code when dev is not mounted.
status_t fs_stat_dev(int32 dev, fs_info* info);

// Linux addition: where the volume is mounted (its first mount in mount order).
status_t fs_mount_point(int32 dev, char* buffer, size_t size);
// Linux addition: the filesystem's UUID as blkid prints it (lower-case for
// most filesystems, "1234-ABCD" for vfat). B_OK with an empty text when it is
// not known: the filesystem has none, or neither the kernel, udev nor the
// device itself (when readable) told it.
status_t fs_volume_uuid(int32 dev, char* buffer, size_t size);

#endif
