// The mounted volumes, held compactly and kept current from a mount source,
// with the volumes that came and went at each update.
//
// A volume is one mounted filesystem, keyed by the device number that stat(2)
// gives for files on it, kept in 32 bits. A filesystem mounted at several places
// (bind mounts) is one volume for as long as any of its mounts remains.
//
// Per mount the table holds its ID and device; per pseudo or memory
// filesystem (never linked, and possibly thousands) its type; only the volumes
// a user can link get names, mount points, sources, labels and UUIDs. With
// unique mount IDs (listmount) an update pays for what changed; without them
// it reads the whole table again.
//
// One thread updates a table (the mount watch's); any thread may query it.
#ifndef TW_VOLUME_TABLE_H
#define TW_VOLUME_TABLE_H

#include "LinuxAdditions.h"
#include "SupportDefs.h"
#include "VolumeProbe.h"
#include "VolumeTableSources.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

struct fs_info;

namespace tw {

// A volume as a query returns it. Pseudo and memory filesystems have flags 0
// and only dev, fstype and mountCount: the table holds nothing else of them.
struct Volume {
	int32 dev = -1;
	uint32 flags = 0;       // B_FS_* of fs_info.h; 0 for pseudo and memory filesystems
	std::string name;       // the label, else the mount point's last component ("/" for root)
	std::string label;      // empty when it has none; never looked up for pseudo filesystems
	std::string uuid;       // as blkid prints it; empty when not known
	std::string mountPoint; // its first mount in mount order
	std::string source;
	std::string fstype;
	uint64 mountId = 0;     // the ID of that first mount
	int mountCount = 0;     // mounts of this filesystem (bind mounts)
	bool belowServed = false; // its mount point lies inside a FUSE or network mount
};

// Appeared devices in the new table's mount order, disappeared ones in the
// old table's. A device number that now names another filesystem is in both.
struct VolumeTableDiff {
	std::vector<int32> appeared;
	std::vector<int32> disappeared;

	bool IsEmpty() const { return appeared.empty() && disappeared.empty(); }
};

class VolumeTable {
public:
	// Over the source given; probe answers for new real filesystems. The
	// process's own tables are made through VolumeTableFactory
	// (CurrentVolumes.h).
	explicit VolumeTable(std::unique_ptr<MountSource> source,
		VolumeProbe& probe = system_volume_probe());
	~VolumeTable();
	VolumeTable(const VolumeTable&) = delete;
	VolumeTable& operator=(const VolumeTable&) = delete;

	// Reads the whole table afresh. Filesystems also in previous (same device,
	// type and source) keep the label and probed flags found then. A failed
	// read leaves the table as it was.
	status_t Read(const VolumeTable* previous = nullptr);

	// What AddNew leaves for Reconcile, as the kernel's count of mounts tells
	// it against the count the table expects.
	enum class Rest {
		// As many: nothing unseen, but for an unmount not seen together with
		// a mount attached late in the same wake-up, which a reconcile soon
		// after (not at once) finds.
		kNothing,
		// More (a mount attached late), or it cannot be told: reconcile now.
		kNow,
		// Fewer: mounts of volumes not followed went, which nothing waits for.
		kSoon,
	};

	// One wake-up of the mount watch, in two steps. AddNew (unique IDs only;
	// nothing otherwise) asks after the mounts of the volumes followed (all
	// that can be linked, unless Follow said otherwise) and takes in the
	// mounts above the highest ID seen: it gives the followed volumes whose
	// last mount went and the devices new to the table, to be announced at
	// once. A new mount on a device already held is a bind mount while any
	// older mount of that device remains, else the device reused by another
	// filesystem (an unmount and a mount, announced at once too). *rest says
	// whether the whole list must be looked at. Reconcile compares with the
	// source's whole list and gives the rest of the changes since the last
	// Reconcile. With unique IDs, a Reconcile that stop (when given)
	// interrupts while it lists returns B_INTERRUPTED and changes nothing but
	// keeps what it listed: the next Reconcile lists on from there (AddNew
	// may run in between), so that a list interrupted again and again still
	// costs one list. *rest (when given) says what the kernel's count tells
	// after it: kNow when the count shows a change that the list, taken while
	// the mounts changed, may have missed; else kNothing.
	status_t AddNew(VolumeTableDiff* diff, Rest* rest = nullptr);
	status_t Reconcile(VolumeTableDiff* diff, const std::function<bool()>& stop = nullptr,
		Rest* rest = nullptr);

	// The volumes AddNew asks after; every volume that can be linked until
	// this is called. Those newly followed are asked after at the next AddNew;
	// true when there are any.
	bool Follow(const volume_interest& interest);

	bool HasUniqueIds() const { return fUnique; }

	// Queries, safe from any thread.
	std::optional<Volume> Find(int32 dev) const;
	// As Find, but for the flags that only a look beyond the mount table
	// tells (B_FS_IS_REMOVABLE, B_FS_HAS_ATTR): those are in only when a Find
	// has asked for them already. A new volume's are looked at the first time
	// Find is asked about it, not when it comes: nothing on the way to its
	// link needs them.
	std::optional<Volume> FindUnprobed(int32 dev) const;
	// The filesystem ID (statfs's f_fsid) of the volume held under dev whose
	// first mount is mountId, once KeepFsid has been told it.
	bool FindFsid(int32 dev, uint64 mountId, uint64* fsid) const;
	void KeepFsid(int32 dev, uint64 mountId, uint64 fsid) const;
	// Whether dev is a pseudo or memory filesystem held here, and its type
	// (the name stays valid for the life of the process): what a walk over
	// thousands of them needs, without the copy of a whole Volume.
	bool FindPseudo(int32 dev, const std::string** fstype) const;
	// The name and UUID of a volume a user can link, as Find gives them,
	// without the copy of a whole Volume: what a walk over hundreds of volumes
	// looks at. False for a device not held or a pseudo or memory filesystem.
	bool FindName(int32 dev, std::string* name, std::string* uuid) const;
	// The devices of the volumes a user can link whose name (as FindName
	// gives it) is one of names, in mount order: one pass over the held
	// volumes under one lock, no look-up per device.
	std::vector<int32> DevicesNamed(const std::vector<std::string>& names) const;
	// Devices in mount order, each at the place of its first mount.
	std::vector<int32> Devices() const;
	// next_dev over this table: the device after *cookie, negative at the end.
	// With linkableOnly, pseudo and memory filesystems are passed over.
	int32 NextDevice(int32* cookie, bool linkableOnly = false) const;
	// Whether a call on some path could wait on a server here: a FUSE or
	// network filesystem is held, or an automount point (autofs) or a
	// virtiofs share, which are not volumes.
	bool HoldsServed() const;

private:
	struct Slot {
		uint64 id;
		int32 dev;
		uint16 first;      // 1 on the first mount of its volume in mount order
		uint16 real;       // 1 for a volume a user can link (fReal holds it)
	};
	struct Device {
		int32 dev;
		uint16 type;       // index into the shared names of filesystem types
		uint16 real;       // 1 when fReal holds the volume
		uint32 count;      // its mounts; 0 for a vacant entry (Held::vacant)
	};
	struct RealMount {
		uint64 id;
		std::string target;
	};
	struct RealVolume {
		uint32 flags = 0;
		bool sourceKnown = true;
		dev_t devno = 0;           // the superblock's, as its first mount's record gives it
		std::string label;
		std::string uuid;
		std::string source;
		std::string fstype;
		std::vector<RealMount> mounts; // in mount order
	};
	// What one wake-up has done so far: the devices it touched, how many mounts
	// of each the receiver of the messages knows (held when the wake-up began,
	// less or more by what AddNew announced) and how many of those are gone, and
	// the mounts it added unannounced.
	struct WakeState {
		struct Touched {
			int32 dev;
			uint32 before;      // mounts the receiver knows: held when the wake-up
			                    // began, or announced by AddNew since
			uint32 oldGone;     // of those, removed since
		};
		std::vector<Touched> touched;
		std::unordered_map<int32, size_t> index; // into touched, by dev
		std::vector<uint64> added;
		// AddNew left a mount for the whole list: the reconcile must come.
		bool pending = false;

		Touched* Find(int32 dev)
		{
			auto found = index.find(dev);
			return found != index.end() ? &touched[found->second] : nullptr;
		}
		void Add(const Touched& t)
		{
			index.emplace(t.dev, touched.size());
			touched.push_back(t);
		}
		bool WasAdded(uint64 id) const
		{
			return std::find(added.begin(), added.end(), id) != added.end();
		}
	};

	// Everything the table holds, swapped whole by Read.
	struct Held {
		std::vector<Slot> mounts;       // mount order
		std::vector<Device> devices;    // by dev
		std::unordered_map<int32, RealVolume> real;
		uint64 highest = 0;
		uint32 served = 0;              // devices of filesystems a server answers
		// Entries of devices whose last mount went, left in place (count 0)
		// until there are many: the same device mounted again takes its
		// entry back, and a mount or unmount among thousands of pseudo
		// filesystems moves no part of the vector.
		uint32 vacant = 0;
	};

	void Build(std::vector<MountRecord>& records, const Held* previous, bool recheck,
		Held* held);
	int32 DeviceOf(const MountRecord& record, bool pseudo);
	bool BelowServed(const std::string& target) const;
	static bool InsideServed(const Held& held, const std::string& target);
	RealVolume RealVolumeOf(MountRecord& record);
	void Probe(const MountRecord& record, RealVolume* volume);
	// Looks at the flags Probe leaves for later, unless they have been.
	void ProbeFlags(int32 dev) const;
	bool SameIdentity(const MountRecord& record, const RealVolume& known);
	std::optional<Volume> VolumeOf(const Held& held, int32 dev) const;
	static const Device* FindDevice(const Held& held, int32 dev);
	static Device* FindDevice(Held& held, int32 dev);
	static std::vector<int32> DevicesOf(const Held& held);
	// Whether a server answers the filesystem of a device (HoldsServed).
	static bool IsServed(const Device& device);

	// Unique IDs: one mount in or out, keeping the order by ID.
	void Insert(const MountRecord& record, WakeState& wake);
	void Erase(size_t index, WakeState& wake);
	void Touch(int32 dev, WakeState& wake);
	std::vector<int32> AskAfterReal(WakeState& wake);
	void Reprobe(int32 dev);
	// A new mount of a held device: whether an older mount of it remains (a
	// bind mount), B_ENTRY_NOT_FOUND when none does (the device reused), or
	// an error when it cannot be told.
	status_t OlderMountRemains(int32 dev, uint64 newId);
	// Whether AddNew asks after the volume; kept in fFollowed.
	bool IsFollowed(int32 dev, const RealVolume& volume) const;
	void FollowIfFollowed(int32 dev);
	void Refollow();
	// Takes the kernel's count now as what the table holds: valid when it
	// moved from before by as much as the mounts the table took in since
	// (changed, by AddNew while a list was interrupted).
	void CalibrateCount(uint32 before, status_t beforeStatus, int64 changed = 0);
	Rest RestByCount();

	std::unique_ptr<MountSource> fSource;
	VolumeProbe& fProbe;
	bool fUnique;
	mutable std::mutex fLock;
	Held fHeld;
	std::unique_ptr<WakeState> fWake;
	// The served mount points met so far by the whole read in progress.
	const std::vector<std::string>* fServedSoFar = nullptr;

	bool fFollowAll = true;
	volume_interest fInterest;
	std::vector<int32> fFollowed;   // the real devices AddNew asks after

	// The mounts the table accounts for (those held and those listed but
	// never held), and how many more the kernel's count holds: while both
	// are known, AddNew can tell whether anything went unseen.
	uint32 fKnownIds = 0;
	int64 fCountOffset = 0;
	bool fCountKnown = false;

	// A whole list of IDs in progress, interrupted: what it has listed so
	// far, the kernel's count when it began, and fKnownIds then.
	struct Listing {
		std::vector<uint64> ids;
		uint32 count = 0;
		status_t counted = B_NO_INIT;
		uint32 knownIds = 0;
	};
	std::unique_ptr<Listing> fListing;

	// What was learnt of a volume after it came, by device, for the
	// filesystem it was learnt of: the flags ProbeFlags found, the ID that
	// fs_volume_fsid gives. Queries on any thread add to it, so it is apart
	// from what the watch's thread reads unlocked, and only ever read or
	// changed under fLock.
	struct Learnt {
		uint64 mountId;
		dev_t devno;
		std::string source;
		std::string fstype;
		bool flagsKnown = false;
		uint32 flags = 0;
		bool fsidKnown = false;
		uint64 fsid = 0;
	};
	mutable std::unordered_map<int32, Learnt> fLearnt;

	// The linkable volumes by name (as FindName gives it) and the name each
	// is under, kept as volumes come, go, are moved and change their first
	// mount: DevicesNamed looks up a few names instead of reading every
	// volume (0.3 ms an unmount with 2,000 real volumes). Built again on
	// first use after a whole read. Under fLock.
	mutable std::unordered_map<std::string, std::vector<int32>> fNamed;
	mutable std::unordered_map<int32, std::string> fNameOf;
	mutable bool fNamedStale = true;
	static std::string NameOf(const RealVolume& volume);
	// After the volume under dev came or may have another name; before it
	// goes. Under fLock.
	void Rename(int32 dev) const;
	void Unname(int32 dev) const;
	void RebuildNames() const;
	// The entry for the volume held under dev, when it is for that volume.
	const Learnt* LearntOf(int32 dev, const RealVolume& volume) const;
	// That entry, made afresh when there is none for that volume.
	Learnt& LearntFor(int32 dev, const RealVolume& volume) const;
};

// The 32-bit device number of a dev_t, or -1 when it does not fit in a
// positive int32 (such a filesystem is not listed as a volume).
int32 volume_dev(dev_t devno);

// The index of a filesystem type's name, shared by all tables (a device
// entry holds two bytes of it), and the name of an index.
uint16 type_index(const std::string& name);
const std::string& type_name(uint16 index);

} // namespace tw

#endif
