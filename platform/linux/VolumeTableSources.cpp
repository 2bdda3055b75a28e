// Mount records from a mountinfo file, parsed here, and from the kernel's
// listmount and statmount; libmount says which filesystem types are pseudo
// ones.
#include "VolumeTableSources.h"

#include "Status.h"
#include "VolumeTableKernel.h"

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <linux/magic.h>
#include <memory>
#include <new>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tw {

namespace {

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
// The kernel allocates a buffer of the size asked for at every call, and
// 12 KiB is a multi-page allocation: the first try asks for one page, which the
// strings of nearly every mount fit; only EOVERFLOW asks for the rest.
constexpr size_t kStatFirstSize = 4096;

} // namespace

status_t MountSource::ListIds(uint64, std::vector<uint64>*)
{
	return B_UNSUPPORTED;
}

status_t MountSource::ListAllIds(uint64 after, std::vector<uint64>* ids,
	const std::function<bool()>&)
{
	// One piece: nothing to stop between.
	std::vector<uint64> more;
	status_t status = ListIds(after, &more);
	if (status == B_OK)
		ids->insert(ids->end(), more.begin(), more.end());
	return status;
}

status_t MountSource::Describe(uint64, MountRecord*)
{
	return B_UNSUPPORTED;
}

std::string MountSource::FindSource(const MountRecord&)
{
	return std::string();
}

status_t MountSource::CountMounts(uint32*)
{
	return B_UNSUPPORTED;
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

namespace {

// Whether a comma-separated option list holds the option "ro".
bool says_read_only(std::string_view options)
{
	for (size_t at = 0; at <= options.size();) {
		size_t end = options.find(',', at);
		if (end == std::string_view::npos)
			end = options.size();
		if (options.substr(at, end - at) == "ro")
			return true;
		at = end + 1;
	}
	return false;
}

// A mountinfo field with its octal escapes (\040 for a blank, \011, \012 and
// \134 for a tab, a newline and a backslash) decoded.
void unescape_into(std::string_view field, std::string* text)
{
	size_t escape = field.find('\\');
	if (escape == std::string_view::npos) {
		text->assign(field.data(), field.size());
		return;
	}
	text->assign(field.data(), escape);
	for (size_t i = escape; i < field.size(); i++) {
		if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
			&& field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0'
			&& field[i + 3] <= '7') {
			*text += (char)((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8
				+ (field[i + 3] - '0'));
			i += 3;
		} else
			*text += field[i];
	}
}

bool number_of(std::string_view text, unsigned long long* value)
{
	if (text.empty())
		return false;
	unsigned long long result = 0;
	for (char c : text) {
		if (c < '0' || c > '9' || result > (~0ULL - 9) / 10)
			return false;
		result = result * 10 + (c - '0');
	}
	*value = result;
	return true;
}

// One line: ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] -
// FSTYPE SOURCE SUPEROPTIONS. The kernel puts exactly one blank between two
// fields and escapes every blank inside one, so a field may be empty: an
// empty source is "tmpfs  rw". Only the fields a record holds are decoded.
// False, and mount as it was, for a line that is not one.
bool parse_line(std::string_view line, MountRecord* mount)
{
	// The six fixed fields, then the optional ones up to the separator.
	std::string_view fields[6];
	size_t at = 0;
	for (std::string_view& field : fields) {
		size_t end = line.find(' ', at);
		if (end == std::string_view::npos)
			return false;
		field = line.substr(at, end - at);
		at = end + 1;
	}
	for (;;) {
		size_t end = line.find(' ', at);
		std::string_view field = line.substr(at, end == std::string_view::npos ? end : end - at);
		if (field == "-") {
			if (end == std::string_view::npos)
				return false;
			at = end + 1;
			break;
		}
		// An optional field is tag[:value]; none is empty.
		if (end == std::string_view::npos || field.empty())
			return false;
		at = end + 1;
	}
	size_t typeEnd = line.find(' ', at);
	if (typeEnd == std::string_view::npos || typeEnd == at)
		return false;
	std::string_view fstype = line.substr(at, typeEnd - at);
	size_t sourceEnd = line.find(' ', typeEnd + 1);
	std::string_view source = line.substr(typeEnd + 1,
		sourceEnd == std::string_view::npos ? sourceEnd : sourceEnd - typeEnd - 1);
	std::string_view superOptions;
	if (sourceEnd != std::string_view::npos) {
		superOptions = line.substr(sourceEnd + 1);
		superOptions = superOptions.substr(0, superOptions.find(' '));
	}

	unsigned long long id, major, minor;
	size_t colon = fields[2].find(':');
	if (!number_of(fields[0], &id) || colon == std::string_view::npos
		|| !number_of(fields[2].substr(0, colon), &major)
		|| !number_of(fields[2].substr(colon + 1), &minor) || id > 0xFFFFFFFFULL
		|| major > 0xFFFFFFFFULL || minor > 0xFFFFFFFFULL || fields[4].empty())
		return false;
	mount->id = id;
	mount->oldId = (uint32)id;
	mount->devno = makedev(major, minor);
	mount->readOnly = says_read_only(fields[5]) || says_read_only(superOptions);
	unescape_into(fstype, &mount->fstype);
	unescape_into(source, &mount->source);
	mount->sourceKnown = true;
	unescape_into(fields[4], &mount->target);
	return true;
}

// The size a read starts with: a few of the pieces procfs gives per call.
constexpr size_t kFirstPieceSize = 16 * 1024;

} // namespace

MountInfoSource::~MountInfoSource()
{
	if (fFile >= 0)
		close(fFile);
}

MountInfoSource::MountInfoSource(MountInfoSource&& other) noexcept
	:
	fPath(std::move(other.fPath)),
	fFile(other.fFile),
	fPiece(std::move(other.fPiece)),
	fPieceSize(other.fPieceSize),
	fLastCount(other.fLastCount)
{
	other.fFile = -1;
	other.fPieceSize = 0;
}

MountInfoSource& MountInfoSource::operator=(MountInfoSource&& other) noexcept
{
	if (this != &other) {
		if (fFile >= 0)
			close(fFile);
		fPath = std::move(other.fPath);
		fFile = other.fFile;
		fPiece = std::move(other.fPiece);
		fPieceSize = other.fPieceSize;
		fLastCount = other.fLastCount;
		other.fFile = -1;
		other.fPieceSize = 0;
	}
	return *this;
}

status_t MountInfoSource::ReadAll(std::vector<MountRecord>* mounts)
{
	// Parsed here rather than by libmount: a wake-up without unique mount IDs
	// reads the whole table, and libmount's parse (sscanf, and allocations
	// for fields nothing here uses) cost as much again as the kernel's
	// formatting of it. Each line is parsed as soon as it is whole, from a
	// piece kept between reads: no buffer as large as the table is ever
	// allocated, faulted in and given back.
	int fd = fFile;
	bool keep = fd >= 0;
	if (fd < 0) {
		fd = open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return status_from_errno(errno);
		struct statfs filesystem;
		keep = fstatfs(fd, &filesystem) == 0 && filesystem.f_type == PROC_SUPER_MAGIC;
		if (keep)
			fFile = fd;
	}
	if (fPiece == nullptr) {
		fPiece.reset(new (std::nothrow) char[kFirstPieceSize]);
		fPieceSize = fPiece != nullptr ? kFirstPieceSize : 0;
	}
	mounts->clear();
	mounts->reserve(fLastCount + fLastCount / 8);
	status_t status = fPiece != nullptr ? B_OK : B_NO_MEMORY;
	// At offset 0 procfs formats the table anew; later offsets go on from
	// where the call before ended.
	off_t offset = 0;
	size_t kept = 0;    // the start of a line not yet whole, at the front
	size_t lines = 0;
	while (status == B_OK) {
		if (kept == fPieceSize) {
			// One line longer than the piece.
			std::unique_ptr<char[]> grown(new (std::nothrow) char[fPieceSize * 2]);
			if (grown == nullptr) {
				status = B_NO_MEMORY;
				break;
			}
			memcpy(grown.get(), fPiece.get(), kept);
			fPiece = std::move(grown);
			fPieceSize *= 2;
		}
		char* piece = fPiece.get();
		ssize_t length = pread(fd, piece + kept, fPieceSize - kept, offset);
		if (length < 0 && errno == EINTR)
			continue;
		if (length < 0) {
			status = status_from_errno(errno);
			break;
		}
		if (length == 0)
			break;
		offset += length;
		size_t end = kept + (size_t)length;
		size_t at = 0;
		// The kept part holds no line end: look from the new text on.
		size_t from = kept;
		while (const char* newline = static_cast<const char*>(
				   memchr(piece + from, '\n', end - from))) {
			size_t lineEnd = (size_t)(newline - piece);
			lines++;
			mounts->emplace_back();
			if (!parse_line(std::string_view(piece + at, lineEnd - at), &mounts->back()))
				mounts->pop_back();
			at = from = lineEnd + 1;
		}
		kept = end - at;
		memmove(piece, piece + at, kept);
	}
	if (status == B_OK && kept > 0) {
		lines++;
		mounts->emplace_back();
		if (!parse_line(std::string_view(fPiece.get(), kept), &mounts->back()))
			mounts->pop_back();
	}
	if (status != B_OK) {
		// Read again from the start next time, on a descriptor of its own.
		mounts->clear();
		if (keep) {
			close(fFile);
			fFile = -1;
		}
	} else
		fLastCount = lines;
	if (!keep)
		close(fd);
	return status;
}

ListMountSource::~ListMountSource()
{
	if (fNamespace >= 0)
		close(fNamespace);
}

status_t ListMountSource::CountMounts(uint32* count)
{
	// Opened once: the namespace of a process never changes under a running
	// watch (setns would move the whole process).
	if (fNamespace == -2)
		fNamespace = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
	if (fNamespace < 0)
		return B_UNSUPPORTED;
	kernel::MountNamespaceInfo info = {sizeof(info), 0, 0};
	if (ioctl(fNamespace, kernel::kNsMountGetInfo, &info) != 0) {
		// Kernels before 6.12 do not know the request: never ask again.
		if (errno == ENOTTY || errno == EINVAL || errno == ENOSYS) {
			close(fNamespace);
			fNamespace = -1;
			return B_UNSUPPORTED;
		}
		return status_from_errno(errno);
	}
	*count = info.nr_mounts;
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
	// Above the highest ID known, a wake-up finds a mount or two: the kernel
	// allocates and clears room for a whole piece on every call, and a few
	// KiB of it each time (with the vector to match) cost more than the
	// listing itself. The pieces grow when a burst fills them.
	return ListInPieces(after, ids, nullptr, 16);
}

status_t ListMountSource::ListAllIds(uint64 after, std::vector<uint64>* ids,
	const std::function<bool()>& stop)
{
	return ListInPieces(after, ids, stop, kLargestPiece);
}

status_t ListMountSource::ListInPieces(uint64 after, std::vector<uint64>* ids,
	const std::function<bool()>& stop, size_t piece)
{
	// In pieces: the table's size is not known beforehand, and a piece never
	// holds more than a few KiB.
	uint64 last = after;
	for (;;) {
		size_t had = ids->size();
		ids->resize(had + piece);
		kernel::MountIdRequest request = {kernel::kMountIdRequestSize0, 0, kernel::kListRoot, last};
		long count = kernel::listmount(&request, ids->data() + had, piece, 0);
		if (count < 0) {
			int error = errno;
			ids->resize(had);
			if (error == EINTR)
				continue;
			return status_from_errno(error);
		}
		ids->resize(had + count);
		if ((size_t)count < piece)
			return B_OK;
		last = ids->back();
		if (stop && stop())
			return B_INTERRUPTED;
		piece = std::min(piece * 4, kLargestPiece);
	}
}

status_t ListMountSource::Describe(uint64 id, MountRecord* mount)
{
	alignas(8) char buffer[kStatBufferSize];
	auto* stat = reinterpret_cast<kernel::StatMount*>(buffer);
	kernel::MountIdRequest request = {kernel::kMountIdRequestSize0, 0, id, kDescribeMask};
	if (kernel::statmount(&request, stat, kStatFirstSize, 0) != 0
		&& (errno != EOVERFLOW || kernel::statmount(&request, stat, sizeof(buffer), 0) != 0))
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
