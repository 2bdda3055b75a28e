// Mount records from libmount's parse of a mountinfo file, and from the
// kernel's listmount and statmount.
#include "VolumeTableSources.h"

#include "Status.h"
#include "VolumeTableKernel.h"

#include <errno.h>
#include <libmount/libmount.h>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <sys/sysmacros.h>

namespace tw {

namespace {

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

const char* text_or_empty(const char* text)
{
	return text != nullptr ? text : "";
}

// What statmount is asked for: enough for every field of a MountRecord.
constexpr uint64 kDescribeMask = kernel::kStatSuperBasic | kernel::kStatMountBasic
	| kernel::kStatMountPoint | kernel::kStatFsType | kernel::kStatFsSubtype
	| kernel::kStatSuperSource;

// The strings follow the fixed part; a mount point can be as long as a path.
constexpr size_t kStatBufferSize = sizeof(kernel::StatMount) + 3 * 4096;

} // namespace

status_t MountSource::ListIds(uint64, std::vector<uint64>*)
{
	return B_UNSUPPORTED;
}

status_t MountSource::Describe(uint64, MountRecord*)
{
	return B_UNSUPPORTED;
}

std::string MountSource::FindSource(const MountRecord&)
{
	return std::string();
}

bool is_pseudo_filesystem(const char* fstype)
{
	return fstype != nullptr && mnt_fstype_is_pseudofs(fstype) != 0
		&& strcmp(fstype, "fuse") != 0;
}

std::string block_device_node(dev_t device)
{
	if (major(device) == 0)
		return std::string();
	char path[64];
	snprintf(path, sizeof(path), "/sys/dev/block/%u:%u/uevent", major(device), minor(device));
	FILE* file = fopen(path, "re");
	if (file == nullptr)
		return std::string();
	std::string node;
	char line[256];
	while (fgets(line, sizeof(line), file) != nullptr) {
		if (strncmp(line, "DEVNAME=", 8) == 0) {
			line[strcspn(line, "\n")] = '\0';
			node = std::string("/dev/") + (line + 8);
			break;
		}
	}
	fclose(file);
	return node;
}

status_t MountInfoSource::ReadAll(std::vector<MountRecord>* mounts)
{
	libmnt_table* table = mnt_new_table();
	if (table == nullptr)
		return B_NO_MEMORY;
	int result = mnt_table_parse_file(table, fPath.c_str());
	if (result != 0) {
		mnt_unref_table(table);
		return result < 0 ? status_from_errno(-result) : B_BAD_DATA;
	}
	libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
	if (iter == nullptr) {
		mnt_unref_table(table);
		return B_NO_MEMORY;
	}
	mounts->clear();
	mounts->reserve(mnt_table_get_nents(table));
	libmnt_fs* fs;
	while (mnt_table_next_fs(table, iter, &fs) == 0) {
		MountRecord& mount = mounts->emplace_back();
		int id = mnt_fs_get_id(fs);
		mount.id = id > 0 ? (uint64)id : 0;
		mount.oldId = id > 0 ? (uint32)id : 0;
		mount.devno = mnt_fs_get_devno(fs);
		mount.readOnly = says_read_only(mnt_fs_get_vfs_options(fs))
			|| says_read_only(mnt_fs_get_fs_options(fs));
		mount.fstype = text_or_empty(mnt_fs_get_fstype(fs));
		mount.target = text_or_empty(mnt_fs_get_target(fs));
		mount.source = text_or_empty(mnt_fs_get_source(fs));
	}
	mnt_free_iter(iter);
	mnt_unref_table(table);
	return B_OK;
}

bool ListMountSource::Available()
{
	static bool available = [] {
		kernel::MountIdRequest request = {kernel::kMountIdRequestSize0, 0, kernel::kListRoot, 0};
		uint64 id = 0;
		if (kernel::listmount(&request, &id, 1, 0) != 1)
			return false;
		alignas(8) char buffer[kStatBufferSize];
		request.mnt_id = id;
		request.param = kernel::kStatSuperBasic | kernel::kStatMountBasic;
		return kernel::statmount(&request, reinterpret_cast<kernel::StatMount*>(buffer),
				   sizeof(buffer), 0) == 0;
	}();
	return available;
}

status_t ListMountSource::ListIds(uint64 after, std::vector<uint64>* ids)
{
	ids->clear();
	// In pieces: the table's size is not known beforehand, and a piece never
	// holds more than a few KiB.
	constexpr size_t kPiece = 512;
	uint64 last = after;
	for (;;) {
		size_t had = ids->size();
		ids->resize(had + kPiece);
		kernel::MountIdRequest request = {kernel::kMountIdRequestSize0, 0, kernel::kListRoot, last};
		long count = kernel::listmount(&request, ids->data() + had, kPiece, 0);
		if (count < 0) {
			int error = errno;
			ids->resize(had);
			if (error == EINTR)
				continue;
			return status_from_errno(error);
		}
		ids->resize(had + count);
		if ((size_t)count < kPiece)
			return B_OK;
		last = ids->back();
	}
}

status_t ListMountSource::Describe(uint64 id, MountRecord* mount)
{
	alignas(8) char buffer[kStatBufferSize];
	auto* stat = reinterpret_cast<kernel::StatMount*>(buffer);
	kernel::MountIdRequest request = {kernel::kMountIdRequestSize0, 0, id, kDescribeMask};
	if (kernel::statmount(&request, stat, sizeof(buffer), 0) != 0)
		return errno == ENOENT ? B_ENTRY_NOT_FOUND : status_from_errno(errno);
	auto text = [&](uint64 bit, uint32 offset) -> const char* {
		if ((stat->mask & bit) == 0 || offset >= stat->size - sizeof(kernel::StatMount))
			return nullptr;
		return stat->str + offset;
	};
	mount->id = stat->mnt_id;
	mount->oldId = stat->mnt_id_old;
	mount->devno = makedev(stat->sb_dev_major, stat->sb_dev_minor);
	mount->readOnly = (stat->sb_flags & kernel::kSuperReadOnly) != 0
		|| (stat->mnt_attr & kernel::kMountAttrReadOnly) != 0;
	mount->fstype = text_or_empty(text(kernel::kStatFsType, stat->fs_type));
	const char* subtype = text(kernel::kStatFsSubtype, stat->fs_subtype);
	if (subtype != nullptr && *subtype != '\0')
		mount->fstype.append(".").append(subtype);
	mount->target = text_or_empty(text(kernel::kStatMountPoint, stat->mnt_point));
	const char* source = text(kernel::kStatSuperSource, stat->sb_source);
	mount->sourceKnown = source != nullptr;
	mount->source = text_or_empty(source);
	return B_OK;
}

status_t ListMountSource::ReadAll(std::vector<MountRecord>* mounts)
{
	// One read of mountinfo is cheaper than a statmount per mount (about 15%
	// at 1,000 to 20,000 mounts), but its lines carry the reused IDs. Both list
	// a namespace's mounts in the order of their unique IDs, so the IDs listed
	// just before and just after the read are the lines' IDs, when the two
	// listings agree, the counts match and samples described on their own
	// confirm it. Otherwise each mount is described.
	std::vector<uint64> ids, again;
	status_t status = ListIds(0, &ids);
	if (status != B_OK)
		return status;
	if (MountInfoSource(kProcMountInfo).ReadAll(mounts) == B_OK && ListIds(0, &again) == B_OK
		&& again == ids && mounts->size() == ids.size()) {
		bool agree = true;
		size_t count = ids.size();
		for (size_t at : {(size_t)0, count / 2, count - 1}) {
			MountRecord sample;
			if (at >= count || Describe(ids[at], &sample) != B_OK
				|| sample.oldId != (*mounts)[at].oldId || sample.devno != (*mounts)[at].devno) {
				agree = count == 0;
				break;
			}
		}
		if (agree) {
			for (size_t i = 0; i < count; i++)
				(*mounts)[i].id = ids[i];
			return B_OK;
		}
	}

	mounts->clear();
	mounts->reserve(ids.size());
	for (uint64 id : ids) {
		MountRecord mount;
		status = Describe(id, &mount);
		if (status == B_OK)
			mounts->push_back(std::move(mount));
		else if (status != B_ENTRY_NOT_FOUND)
			return status;
	}
	return B_OK;
}

std::string ListMountSource::FindSource(const MountRecord& mount)
{
	// A block device names itself in sysfs; anything else only in mountinfo,
	// under the mount's reused ID.
	std::string node = block_device_node(mount.devno);
	if (!node.empty())
		return node;
	std::vector<MountRecord> lines;
	if (MountInfoSource(kProcMountInfo).ReadAll(&lines) == B_OK) {
		for (const MountRecord& line : lines) {
			if (line.oldId == mount.oldId && line.devno == mount.devno)
				return line.source;
		}
	}
	return std::string();
}

std::unique_ptr<MountSource> system_mount_source()
{
	if (ListMountSource::Available())
		return std::make_unique<ListMountSource>();
	return std::make_unique<MountInfoSource>(kProcMountInfo);
}

} // namespace tw
