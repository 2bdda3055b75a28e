// Mounted volumes: enumeration and description.
//
// A volume is one mounted filesystem, named by the device number that files on
// it report, kept in 32 bits. A filesystem mounted at several places is one
// volume. While a BVolumeRoster watches, these calls answer from the table it
// keeps current.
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

#endif
