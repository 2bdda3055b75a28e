// Where a volume table learns which filesystems are mounted: the kernel's
// listmount(2) and statmount(2) where it has them (Linux 6.8 on), else a
// mountinfo file, read whole and parsed here. A table takes its source in its
// constructor, so the same table code runs over the running system and over
// fixtures.
#ifndef TW_VOLUME_TABLE_SOURCES_H
#define TW_VOLUME_TABLE_SOURCES_H

#include "SupportDefs.h"

#include <memory>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tw {

// One mount, as a source describes it.
struct MountRecord {
	uint64 id = 0;          // the kernel's unique ID where the source has them, else mountinfo's
	uint32 oldId = 0;       // mountinfo's first field (reused at once)
	dev_t devno = 0;        // the superblock's major:minor
	bool readOnly = false;  // the mount or its superblock
	bool sourceKnown = true;
	std::string fstype;     // with its subtype: "fuse.sshfs"
	std::string target;
	std::string source;
};

class MountSource {
public:
	virtual ~MountSource() = default;

	// IDs that are never reused: a table then follows changes with ListIds and
	// Describe. Without them every update reads the whole table again.
	virtual bool HasUniqueIds() const = 0;
	// Every mount in mount order.
	virtual status_t ReadAll(std::vector<MountRecord>* mounts) = 0;
	// The IDs above after (0: all), ascending. Only with unique IDs.
	virtual status_t ListIds(uint64 after, std::vector<uint64>* ids);
	// The IDs above after, ascending, appended to *ids in pieces. stop (when
	// given) is asked after each piece but the last: as soon as it says so,
	// B_INTERRUPTED, with every ID from after up to ids->back() in *ids, and a
	// call with after = ids->back() carries on from there. The whole list
	// takes milliseconds with tens of thousands of mounts: a wake-up waiting
	// meanwhile need not wait, and what was listed before it is not listed
	// again.
	virtual status_t ListAllIds(uint64 after, std::vector<uint64>* ids,
		const std::function<bool()>& stop);
	// One mount; B_ENTRY_NOT_FOUND when it is gone. Only with unique IDs.
	virtual status_t Describe(uint64 id, MountRecord* mount);
	// The source of a mount that Describe could not tell (statmount reports it
	// from about 6.11 on): "" when nothing else knows it either.
	virtual std::string FindSource(const MountRecord& mount);
	// How many mounts the namespace holds now, in one cheap call: with the
	// count a table expects, a sign that mounts went or came that neither
	// ListIds above the highest ID nor the described mounts show.
	// B_UNSUPPORTED where it cannot be told. The namespace may hold a few more
	// than ListIds gives (its root mount, those outside the process's root).
	virtual status_t CountMounts(uint32* count);
};

// A mountinfo file, read whole and parsed line by line at every read (not by
// libmount, whose parse cost as much again as the kernel's formatting).
class MountInfoSource : public MountSource {
public:
	explicit MountInfoSource(std::string path) : fPath(std::move(path)) {}
	~MountInfoSource() override;
	MountInfoSource(MountInfoSource&& other) noexcept;
	MountInfoSource& operator=(MountInfoSource&& other) noexcept;

	bool HasUniqueIds() const override { return false; }
	status_t ReadAll(std::vector<MountRecord>* mounts) override;

private:
	std::string fPath;
	// Kept open over procfs, where every read from offset 0 formats the table
	// afresh; a plain file (a fixture, which may be replaced) is opened anew
	// at each read.
	int fFile = -1;
	// What is read, parsed line by line as each line is whole, and kept from
	// one read to the next: procfs gives a page or so per call, so the table
	// never needs to be held whole.
	std::unique_ptr<char[]> fPiece;
	size_t fPieceSize = 0;
	size_t fLastCount = 0;  // lines of the last read
};

// The calling process's mount namespace through listmount and statmount.
class ListMountSource : public MountSource {
public:
	// Whether this kernel answers both calls (asked once, then remembered).
	static bool Available();

	bool HasUniqueIds() const override { return true; }
	status_t ReadAll(std::vector<MountRecord>* mounts) override;
	status_t ListIds(uint64 after, std::vector<uint64>* ids) override;
	status_t ListAllIds(uint64 after, std::vector<uint64>* ids,
		const std::function<bool()>& stop) override;
	status_t Describe(uint64 id, MountRecord* mount) override;
	std::string FindSource(const MountRecord& mount) override;
	// NS_MNT_GET_INFO on the namespace (6.12 on).
	status_t CountMounts(uint32* count) override;

	ListMountSource() = default;
	~ListMountSource() override;
	ListMountSource(const ListMountSource&) = delete;
	ListMountSource& operator=(const ListMountSource&) = delete;

private:
	static constexpr size_t kLargestPiece = 512;
	status_t ListInPieces(uint64 after, std::vector<uint64>* ids,
		const std::function<bool()>& stop, size_t piece);

	int fNamespace = -2;    // the namespace's descriptor; -1 when it cannot count
};

constexpr const char* kProcMountInfo = "/proc/self/mountinfo";

// listmount where the kernel has it, else /proc/self/mountinfo.
std::unique_ptr<MountSource> system_mount_source();

// Pseudo and memory filesystems (libmount's list: proc, sysfs, tmpfs, overlay,
// ...), which are never volumes a user links. A FUSE mount without a subtype
// ("fuse") is not one of them.
bool is_pseudo_filesystem(const char* fstype);

// "/dev/NAME" of a block device from sysfs; "" when it is none.
std::string block_device_node(dev_t device);

} // namespace tw

#endif
