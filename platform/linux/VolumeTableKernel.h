// The kernel's listmount(2) and statmount(2) (Linux 6.8 and later) and the
// unique mount ID of statx(2), declared here because the C library and kernel
// headers of the distributions this builds on (Debian 12: 6.1) lack them. The
// values are the kernel's user-space ABI, which never changes once released;
// structures only grow at their end, and the kernel says how much it filled.
#ifndef TW_VOLUME_TABLE_KERNEL_H
#define TW_VOLUME_TABLE_KERNEL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::kernel {

// The same number on every architecture that has them (the generic table).
constexpr long kSysStatmount = 457;
constexpr long kSysListmount = 458;

// What listmount and statmount are asked about. mnt_id names the mount to
// describe (statmount) or whose mounts below it to list (listmount, where
// kListRoot is the root of the caller's namespace); param is statmount's mask
// of what to report, or listmount's last ID seen (0 to start).
struct MountIdRequest {
	uint32_t size;
	uint32_t spare;
	uint64_t mnt_id;
	uint64_t param;
};
constexpr uint32_t kMountIdRequestSize0 = 24;
static_assert(sizeof(MountIdRequest) == kMountIdRequestSize0);

constexpr uint64_t kListRoot = ~(uint64_t)0;

// statmount's answer: fixed fields, then strings at the offsets the [str]
// fields give into str[]. Only the fields of the mask bits asked for and
// reported back in mask are valid.
struct StatMount {
	uint32_t size;           // of all that was written, strings included
	uint32_t mnt_opts;       // [str]
	uint64_t mask;           // what was reported
	uint32_t sb_dev_major;
	uint32_t sb_dev_minor;
	uint64_t sb_magic;
	uint32_t sb_flags;       // kSuperReadOnly, ...
	uint32_t fs_type;        // [str]
	uint64_t mnt_id;         // unique, never reused
	uint64_t mnt_parent_id;
	uint32_t mnt_id_old;     // mountinfo's first field, reused at once
	uint32_t mnt_parent_id_old;
	uint64_t mnt_attr;       // kMountAttrReadOnly, ...
	uint64_t mnt_propagation;
	uint64_t mnt_peer_group;
	uint64_t mnt_master;
	uint64_t propagate_from;
	uint32_t mnt_root;       // [str]
	uint32_t mnt_point;      // [str], from the caller's root
	uint64_t mnt_ns_id;
	uint32_t fs_subtype;     // [str]
	uint32_t sb_source;      // [str]
	uint32_t opt_num;
	uint32_t opt_array;
	uint32_t opt_sec_num;
	uint32_t opt_sec_array;
	uint64_t supported_mask;
	uint32_t mnt_uidmap_num;
	uint32_t mnt_uidmap;
	uint32_t mnt_gidmap_num;
	uint32_t mnt_gidmap;
	uint64_t spare2[43];
	char str[];
};
static_assert(offsetof(StatMount, mnt_id) == 40);
static_assert(offsetof(StatMount, mnt_root) == 104);
static_assert(offsetof(StatMount, sb_source) == 124);
static_assert(sizeof(StatMount) == 512);

constexpr uint64_t kStatSuperBasic = 0x0001;   // sb_dev_*, sb_magic, sb_flags
constexpr uint64_t kStatMountBasic = 0x0002;   // mnt_id, mnt_attr, ...
constexpr uint64_t kStatMountPoint = 0x0010;
constexpr uint64_t kStatFsType = 0x0020;
constexpr uint64_t kStatFsSubtype = 0x0100;
constexpr uint64_t kStatSuperSource = 0x0200;  // about 6.11 on; absent before

constexpr uint32_t kSuperReadOnly = 0x0001;     // SB_RDONLY
constexpr uint64_t kMountAttrReadOnly = 0x0001; // MOUNT_ATTR_RDONLY

// statx(2): the unique mount ID in stx_mnt_id (6.8 on).
constexpr unsigned int kStatxMountIdUnique = 0x4000;

// NS_MNT_GET_INFO (6.12 on), asked of a mount namespace's descriptor
// (/proc/self/ns/mnt): how many mounts the namespace holds. Needs no
// privilege.
struct MountNamespaceInfo {
	uint32_t size;
	uint32_t nr_mounts;
	uint64_t mnt_ns_id;
};
static_assert(sizeof(MountNamespaceInfo) == 16);
constexpr unsigned long kNsMountGetInfo = (2UL << 30) | (sizeof(MountNamespaceInfo) << 16)
	| (0xb7 << 8) | 10; // _IOR(0xb7, 10, struct mnt_ns_info)

inline long statmount(const MountIdRequest* request, StatMount* buffer, size_t size,
	unsigned int flags)
{
	return syscall(kSysStatmount, request, buffer, size, flags);
}

inline long listmount(const MountIdRequest* request, uint64_t* ids, size_t count,
	unsigned int flags)
{
	return syscall(kSysListmount, request, ids, count, flags);
}

} // namespace tw::kernel

#endif
