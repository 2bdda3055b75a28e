// A snapshot of the mounted volumes, read from a mountinfo table with libmount,
// and the difference between two snapshots.
//
// A volume is one mounted filesystem, keyed by the device number that stat(2)
// gives for files on it, kept in 32 bits. A filesystem mounted at several places
// (bind mounts) is one volume for as long as any of its mounts remains. A table
// is read once and then only looked at: share it freely between threads.
#ifndef TW_VOLUME_TABLE_H
#define TW_VOLUME_TABLE_H

#include "SupportDefs.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace tw {

// One line of a mount table, as the probe below sees it.
struct MountEntry {
	int id = 0;
	dev_t devno = 0;       // major:minor of the line
	const char* target = "";
	const char* source = "";
	const char* fstype = "";
};

// What a table read asks the running system about a filesystem beyond its
// mount table lines. A table read from a fixture file uses one that knows
// nothing, so the mapping from the lines alone can be tested.
class VolumeProbe {
public:
	virtual ~VolumeProbe() = default;

	// The st_dev at the mount point, for filesystems whose files report
	// another number than the mount table (btrfs); 0 when it cannot be told.
	virtual dev_t StatDevice(const MountEntry& entry) = 0;
	// The filesystem's label, empty when it has none or none can be read.
	virtual std::string Label(const MountEntry& entry) = 0;
	virtual bool IsRemovable(const MountEntry& entry) = 0;
	virtual bool HasUserAttributes(const MountEntry& entry) = 0;
};

// Asks the kernel, sysfs, udev and libblkid. Never touches a network or FUSE
// filesystem itself (a dead server would stall the loop); see VolumeTable.cpp.
VolumeProbe& system_volume_probe();
// Knows nothing: every answer is empty, 0 or false.
VolumeProbe& null_volume_probe();

struct Volume {
	int32 dev = -1;
	uint32 flags = 0;      // B_FS_* of fs_info.h; 0 for pseudo and memory filesystems
	std::string name;       // the label, else the mount point's last component ("/" for root)
	std::string label;      // empty when it has none; never looked up for pseudo filesystems
	std::string mountPoint; // its first mount in mount order
	std::string source;
	std::string fstype;
	int mountCount = 0;     // mounts of this filesystem in the table (bind mounts)
};

// Appeared devices in the new table's mount order, disappeared ones in the
// old table's. A device number that now names another filesystem (other type
// or source) is in both lists.
struct VolumeTableDiff {
	std::vector<int32> appeared;
	std::vector<int32> disappeared;

	bool IsEmpty() const { return appeared.empty() && disappeared.empty(); }
};

class VolumeTable {
public:
	// The running system's table, read with system_volume_probe().
	static constexpr const char* kProcMountInfo = "/proc/self/mountinfo";

	VolumeTable() = default;

	// Replaces this table with the one read from a mountinfo file. Volumes that
	// are also in previous (same device, type and source) keep the label and
	// probed flags found then, so a re-read probes only new volumes.
	status_t Read(const char* mountInfoPath, VolumeProbe& probe,
		const VolumeTable* previous = nullptr);

	// Volumes in mount order, each at the place of its first mount.
	const std::vector<Volume>& Volumes() const { return fVolumes; }
	size_t CountVolumes() const { return fVolumes.size(); }
	const Volume* Find(int32 dev) const;

	// By device number, in O(n): never libmount's quadratic mnt_diff_tables.
	static VolumeTableDiff Diff(const VolumeTable& before, const VolumeTable& after);

private:
	std::vector<Volume> fVolumes;
	std::unordered_map<int32, size_t> fIndex;
};

// The 32-bit device number of a dev_t, or -1 when it does not fit in a
// positive int32 (such a filesystem is not listed as a volume).
int32 volume_dev(dev_t devno);

// The process's current table, which next_dev and fs_stat_dev answer from.
// Mount watches publish every table they read; while none runs, a walk from
// cookie 0 reads afresh. Safe from any thread.
class CurrentVolumes {
public:
	// The table last published or read; reads one when there is none.
	static std::shared_ptr<const VolumeTable> Get();
	// Reads the system's table now and makes it current. When it cannot be
	// read, *status says why and the last table (or an empty one) comes back.
	static std::shared_ptr<const VolumeTable> Refresh(status_t* status = nullptr);

	// Mount watches count themselves in while they run.
	static void AddWatch();
	static void RemoveWatch();
	static bool IsWatched();

private:
	friend class FixedVolumeTable;
	static std::shared_ptr<const VolumeTable> Fixed();
	static void Fix(std::shared_ptr<const VolumeTable> table);
};

// Makes the table of a mountinfo file, read without asking the system about
// its filesystems, the process's current one for as long as this lives: every
// read and refresh of the current table answers with it, so next_dev and
// fs_stat_dev see exactly its volumes. One at a time.
class FixedVolumeTable {
public:
	explicit FixedVolumeTable(const char* mountInfoPath);
	~FixedVolumeTable();
	FixedVolumeTable(const FixedVolumeTable&) = delete;
	FixedVolumeTable& operator=(const FixedVolumeTable&) = delete;

	// The error of reading the file; the table is then current but empty.
	status_t InitCheck() const { return fStatus; }

private:
	status_t fStatus;
};

} // namespace tw

#endif
