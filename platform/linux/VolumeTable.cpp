// The held volume table: built whole from a source's records, or kept current
// mount by mount where the source has unique IDs.
#include "VolumeTable.h"

#include "VolumeLabel.h"
#include "fs_info.h"

#include <algorithm>
#include <deque>
#include <stdint.h>

namespace tw {

namespace {

// Filesystems whose files report a per-subvolume st_dev, not the number of
// their superblock.
bool reports_own_st_dev(const std::string& fstype)
{
	return fstype == "btrfs";
}

const uint32 kProbedFlags = B_FS_IS_REMOVABLE | B_FS_HAS_ATTR;

// The names of filesystem types, shared by all tables: a pseudo filesystem's
// type is two bytes in its device entry. Only ever grows, and by a handful.
std::mutex sTypeLock;
// A deque: a name, once in, stays where it is, so it can be read unlocked.
std::deque<std::string> sTypeNames;
std::unordered_map<std::string, uint16> sTypeIndex;

uint16 type_index(const std::string& name)
{
	std::lock_guard<std::mutex> lock(sTypeLock);
	auto found = sTypeIndex.find(name);
	if (found != sTypeIndex.end())
		return found->second;
	if (sTypeNames.size() >= 0xFFFF)
		return 0xFFFF;
	uint16 index = (uint16)sTypeNames.size();
	sTypeNames.push_back(name);
	sTypeIndex.emplace(name, index);
	return index;
}

const std::string& type_name(uint16 index)
{
	static const std::string kNone;
	std::lock_guard<std::mutex> lock(sTypeLock);
	return index < sTypeNames.size() ? sTypeNames[index] : kNone;
}

char lower_ascii(char c)
{
	return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// UUIDs are hex digits and dashes: ASCII case only, whatever the locale.
bool same_uuid(const std::string& a, const std::string& b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		if (lower_ascii(a[i]) != lower_ascii(b[i]))
			return false;
	}
	return true;
}

MountEntry entry_of(const MountRecord& record, bool unique, bool belowServed)
{
	MountEntry entry;
	entry.belowServed = belowServed;
	entry.id = record.id;
	entry.uniqueId = unique;
	entry.devno = record.devno;
	entry.target = record.target.c_str();
	entry.source = record.source.c_str();
	entry.fstype = record.fstype.c_str();
	return entry;
}

} // namespace

int32 volume_dev(dev_t devno)
{
	return devno <= (dev_t)INT32_MAX ? (int32)devno : -1;
}

// What one wake-up has done so far: the devices it touched, how many mounts
// of each the receiver of the messages knows (held when the wake-up began,
// less or more by what AddNew announced) and how many of those are gone, and
// the mounts it added unannounced.
struct VolumeTable::WakeState {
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

VolumeTable::VolumeTable(std::unique_ptr<MountSource> source, VolumeProbe& probe)
	:
	fSource(std::move(source)),
	fProbe(probe),
	fUnique(fSource->HasUniqueIds())
{
}

VolumeTable::~VolumeTable() = default;

int32 VolumeTable::DeviceOf(const MountRecord& record, bool pseudo)
{
	dev_t devno = record.devno;
	if (!pseudo && reports_own_st_dev(record.fstype)) {
		if (dev_t statDevice = fProbe.StatDevice(entry_of(record, fUnique, BelowServed(record.target))))
			devno = statDevice;
	}
	return volume_dev(devno);
}

// A linkable volume from the record of its first mount: its source (asked
// for when the record lacks it, and kept in the record for the probe), its
// type, and the flags the record alone tells. Neither probed nor given its
// mounts.
VolumeTable::RealVolume VolumeTable::RealVolumeOf(MountRecord& record)
{
	if (!record.sourceKnown)
		record.source = fSource->FindSource(record);
	RealVolume volume;
	volume.fstype = record.fstype;
	volume.source = record.source;
	volume.devno = record.devno;
	volume.flags = B_FS_IS_PERSISTENT;
	if (record.readOnly)
		volume.flags |= B_FS_IS_READONLY;
	if (is_network_filesystem(record.fstype.c_str()))
		volume.flags |= B_FS_IS_SHARED;
	return volume;
}

// The label and UUID, which name the volume to its rules. Whether its disk can
// be unplugged (sysfs, five calls) and whether it keeps user attributes (an
// xattr call on its mount point) wait for the first Find.
void VolumeTable::Probe(const MountRecord& record, RealVolume* volume)
{
	MountEntry entry = entry_of(record, fUnique, BelowServed(record.target));
	fProbe.Identify(entry, &volume->label, &volume->uuid);
}

const VolumeTable::Learnt* VolumeTable::LearntOf(int32 dev, const RealVolume& volume) const
{
	auto found = fLearnt.find(dev);
	if (found == fLearnt.end() || volume.mounts.empty())
		return nullptr;
	const Learnt& learnt = found->second;
	return learnt.mountId == volume.mounts.front().id && learnt.devno == volume.devno
			&& learnt.source == volume.source && learnt.fstype == volume.fstype
		? &learnt : nullptr;
}

VolumeTable::Learnt& VolumeTable::LearntFor(int32 dev, const RealVolume& volume) const
{
	if (const Learnt* learnt = LearntOf(dev, volume))
		return const_cast<Learnt&>(*learnt);
	// Those of volumes that went are dropped once they are a few.
	if (fLearnt.size() > fHeld.real.size() + 16) {
		for (auto at = fLearnt.begin(); at != fLearnt.end();) {
			auto real = fHeld.real.find(at->first);
			if (real == fHeld.real.end() || LearntOf(at->first, real->second) == nullptr)
				at = fLearnt.erase(at);
			else
				++at;
		}
	}
	Learnt& learnt = fLearnt[dev] = Learnt();
	learnt.mountId = volume.mounts.empty() ? 0 : volume.mounts.front().id;
	learnt.devno = volume.devno;
	learnt.source = volume.source;
	learnt.fstype = volume.fstype;
	return learnt;
}

bool VolumeTable::FindFsid(int32 dev, uint64 mountId, uint64* fsid) const
{
	std::lock_guard<std::mutex> lock(fLock);
	auto real = fHeld.real.find(dev);
	if (real == fHeld.real.end() || real->second.mounts.empty()
		|| real->second.mounts.front().id != mountId)
		return false;
	const Learnt* learnt = LearntOf(dev, real->second);
	if (learnt == nullptr || !learnt->fsidKnown)
		return false;
	*fsid = learnt->fsid;
	return true;
}

void VolumeTable::KeepFsid(int32 dev, uint64 mountId, uint64 fsid) const
{
	std::lock_guard<std::mutex> lock(fLock);
	auto real = fHeld.real.find(dev);
	if (real == fHeld.real.end() || real->second.mounts.empty()
		|| real->second.mounts.front().id != mountId)
		return;
	Learnt& learnt = LearntFor(dev, real->second);
	learnt.fsidKnown = true;
	learnt.fsid = fsid;
}

void VolumeTable::ProbeFlags(int32 dev) const
{
	// What the probe needs, copied under the lock; the probe itself runs
	// without it, so that other queries need not wait for sysfs.
	MountRecord record;
	bool belowServed;
	{
		std::lock_guard<std::mutex> lock(fLock);
		auto real = fHeld.real.find(dev);
		if (real == fHeld.real.end() || real->second.mounts.empty())
			return;
		const Learnt* learnt = LearntOf(dev, real->second);
		if (learnt != nullptr && learnt->flagsKnown)
			return;
		const RealVolume& volume = real->second;
		record.id = volume.mounts.front().id;
		record.devno = volume.devno;
		record.target = volume.mounts.front().target;
		record.source = volume.source;
		record.fstype = volume.fstype;
		belowServed = InsideServed(fHeld, record.target);
	}
	// The same calls, with the same care for served filesystems, as when the
	// volume came.
	MountEntry entry = entry_of(record, fUnique, belowServed);
	uint32 flags = 0;
	if (fProbe.IsRemovable(entry))
		flags |= B_FS_IS_REMOVABLE;
	if (fProbe.HasUserAttributes(entry))
		flags |= B_FS_HAS_ATTR;

	std::lock_guard<std::mutex> lock(fLock);
	auto real = fHeld.real.find(dev);
	// The volume went or changed meanwhile: what was found is not its.
	if (real == fHeld.real.end() || real->second.mounts.empty()
		|| real->second.mounts.front().id != record.id || real->second.devno != record.devno
		|| real->second.source != record.source || real->second.fstype != record.fstype)
		return;
	Learnt& learnt = LearntFor(dev, real->second);
	learnt.flagsKnown = true;
	learnt.flags = flags;
}

// Whether a block volume whose record looks unchanged still holds the same
// filesystem: without unique IDs, a stick unmounted and another mounted on the
// same device between two reads leave the same line behind.
bool VolumeTable::SameIdentity(const MountRecord& record, const RealVolume& known)
{
	if (backing_block_device(record.source.c_str(), record.devno) == 0)
		return true;
	MountEntry entry = entry_of(record, fUnique, BelowServed(record.target));
	if (known.uuid.empty())
		return fProbe.Label(entry) == known.label;
	std::string label;
	std::string uuid;
	fProbe.Identify(entry, &label, &uuid);
	return label == known.label && uuid == known.uuid;
}

// Whether target lies inside the mount of a FUSE or network filesystem: a
// look at it would go through that filesystem's server. During a whole read,
// the served mounts met so far count (a mount comes after the one it lies
// in); otherwise those the table holds.
namespace {

// Whether target lies inside the mount at point.
bool lies_inside(const std::string& target, const std::string& point)
{
	return target.size() > point.size() && target.compare(0, point.size(), point) == 0
		&& (point.back() == '/' || target[point.size()] == '/');
}

} // namespace

bool VolumeTable::InsideServed(const Held& held, const std::string& target)
{
	// Nothing served is mounted (the usual case): no look at every volume.
	if (held.served == 0)
		return false;
	for (const auto& [dev, volume] : held.real) {
		if (!is_served_filesystem(volume.fstype.c_str()))
			continue;
		for (const RealMount& mount : volume.mounts) {
			if (lies_inside(target, mount.target))
				return true;
		}
	}
	return false;
}

bool VolumeTable::BelowServed(const std::string& target) const
{
	if (fServedSoFar != nullptr) {
		return std::any_of(fServedSoFar->begin(), fServedSoFar->end(),
			[&target](const std::string& point) { return lies_inside(target, point); });
	}
	// Only this thread changes the table: reading it needs no lock.
	return InsideServed(fHeld, target);
}

namespace {

// What a whole read asks of each line's filesystem type, asked once per type:
// a table holds a handful of types, and a large one thousands of mounts of
// the same few.
class TypeFacts {
public:
	struct Facts {
		bool pseudo;
		bool served;
		uint16 index;
	};

	Facts Of(const std::string& fstype)
	{
		if (fLast < fTypes.size() && fTypes[fLast].name == fstype)
			return fTypes[fLast].facts;
		for (size_t i = 0; i < fTypes.size(); i++) {
			if (fTypes[i].name == fstype) {
				fLast = i;
				return fTypes[i].facts;
			}
		}
		bool pseudo = is_pseudo_filesystem(fstype.c_str());
		Facts facts{pseudo, !pseudo && is_served_filesystem(fstype.c_str()), type_index(fstype)};
		fLast = fTypes.size();
		fTypes.push_back(Known{fstype, facts});
		return facts;
	}

private:
	struct Known {
		std::string name;
		Facts facts;
	};
	std::vector<Known> fTypes;
	size_t fLast = 0;
};

// The place of each device met so far in a whole read, by open addressing:
// no allocation per device.
class DevicePlaces {
public:
	explicit DevicePlaces(size_t count)
	{
		size_t size = 16;
		while (size < count * 2)
			size *= 2;
		fDevs.assign(size, -1);
		fPlaces.resize(size);
		fMask = size - 1;
	}

	// The place of dev, or -1 after giving it place (a new device).
	int64 FindOrAdd(int32 dev, uint32 place)
	{
		for (size_t at = ((uint32)dev * 2654435761u) & fMask;; at = (at + 1) & fMask) {
			if (fDevs[at] == dev)
				return fPlaces[at];
			if (fDevs[at] < 0) {
				fDevs[at] = dev;
				fPlaces[at] = place;
				return -1;
			}
		}
	}

private:
	std::vector<int32> fDevs;   // -1: free; a device number is never negative here
	std::vector<uint32> fPlaces;
	size_t fMask = 0;
};

} // namespace

void VolumeTable::Build(std::vector<MountRecord>& records, const Held* previous, bool recheck,
	Held* held)
{
	std::vector<std::string> served;
	fServedSoFar = &served;
	held->mounts.clear();
	held->devices.clear();
	held->real.clear();
	held->highest = 0;
	held->mounts.reserve(records.size());
	TypeFacts types;
	DevicePlaces places(records.size());
	for (MountRecord& record : records) {
		TypeFacts::Facts type = types.Of(record.fstype);
		bool pseudo = type.pseudo;
		if (type.served)
			served.push_back(record.target);
		int32 dev = DeviceOf(record, pseudo);
		if (dev < 0)
			continue;
		held->highest = std::max(held->highest, record.id);
		int64 place = places.FindOrAdd(dev, (uint32)held->devices.size());
		bool isNew = place < 0;
		uint16 real = isNew ? (uint16)!pseudo : held->devices[place].real;
		held->mounts.push_back(Slot{record.id, dev, (uint16)(isNew ? 1 : 0), real});
		if (!isNew) {
			Device& device = held->devices[place];
			device.count++;
			if (device.real)
				held->real[dev].mounts.push_back(RealMount{record.id, record.target});
			continue;
		}
		held->devices.push_back(Device{dev, type.index, (uint16)!pseudo, 1});
		if (pseudo)
			continue;

		RealVolume& volume = held->real[dev] = RealVolumeOf(record);
		volume.mounts.push_back(RealMount{record.id, record.target});

		const RealVolume* known = nullptr;
		if (previous != nullptr) {
			auto found = previous->real.find(dev);
			if (found != previous->real.end() && found->second.fstype == volume.fstype
				&& found->second.source == volume.source)
				known = &found->second;
		}
		if (known != nullptr && (!recheck || SameIdentity(record, *known))) {
			volume.label = known->label;
			volume.uuid = known->uuid;
			volume.flags |= known->flags & kProbedFlags;
		} else
			Probe(record, &volume);
	}
	std::sort(held->devices.begin(), held->devices.end(),
		[](const Device& a, const Device& b) { return a.dev < b.dev; });
	held->served = 0;
	for (const Device& device : held->devices)
		held->served += IsServed(device) ? 1 : 0;
	fServedSoFar = nullptr;
}

status_t VolumeTable::Read(const VolumeTable* previous)
{
	uint32 count = 0;
	status_t counted = fUnique ? fSource->CountMounts(&count) : B_UNSUPPORTED;
	std::vector<MountRecord> records;
	status_t status = fSource->ReadAll(&records);
	if (status != B_OK)
		return status;
	Held held;
	if (previous == this) {
		// Only this thread changes this table: reading it needs no lock.
		Build(records, &fHeld, false, &held);
	} else if (previous != nullptr) {
		std::lock_guard<std::mutex> lock(previous->fLock);
		Build(records, &previous->fHeld, false, &held);
		// Kept where the volume is the same (LearntOf tells).
		std::lock_guard<std::mutex> own(fLock);
		fLearnt = previous->fLearnt;
	} else
		Build(records, nullptr, false, &held);
	{
		std::lock_guard<std::mutex> lock(fLock);
		fHeld = std::move(held);
		fNamedStale = true;
	}
	fWake.reset();
	fListing.reset();
	Refollow();
	fKnownIds = (uint32)records.size();
	CalibrateCount(count, counted);
	return B_OK;
}

bool VolumeTable::IsFollowed(int32 dev, const RealVolume& volume) const
{
	if (fFollowAll)
		return true;
	const volume_interest& interest = fInterest;
	if (std::find(interest.devices.begin(), interest.devices.end(), dev) != interest.devices.end())
		return true;
	if (!volume.uuid.empty()) {
		for (const std::string& uuid : interest.uuids) {
			if (same_uuid(uuid, volume.uuid))
				return true;
		}
	}
	if (interest.names.empty())
		return false;
	std::string name = !volume.label.empty() ? volume.label
		: unlabelled_volume_name(volume.mounts.empty() ? "" : volume.mounts.front().target.c_str());
	return std::find(interest.names.begin(), interest.names.end(), name) != interest.names.end();
}

// Keeps fFollowed right for one device whose volume came, changed or went.
void VolumeTable::FollowIfFollowed(int32 dev)
{
	auto at = std::find(fFollowed.begin(), fFollowed.end(), dev);
	auto real = fHeld.real.find(dev);
	bool followed = real != fHeld.real.end() && IsFollowed(dev, real->second);
	if (followed && at == fFollowed.end())
		fFollowed.push_back(dev);
	else if (!followed && at != fFollowed.end())
		fFollowed.erase(at);
}

void VolumeTable::Refollow()
{
	fFollowed.clear();
	for (const auto& [dev, volume] : fHeld.real) {
		if (IsFollowed(dev, volume))
			fFollowed.push_back(dev);
	}
}

bool VolumeTable::Follow(const volume_interest& interest)
{
	std::vector<int32> before = fFollowed;
	// Only the devices differ (links made or removed): only those are looked
	// at again, not every volume's name.
	bool devicesOnly = !fFollowAll && interest.names == fInterest.names
		&& interest.uuids == fInterest.uuids;
	std::vector<int32> changed;
	if (devicesOnly) {
		changed = fInterest.devices;
		changed.insert(changed.end(), interest.devices.begin(), interest.devices.end());
	}
	fFollowAll = false;
	fInterest = interest;
	if (!devicesOnly)
		Refollow();
	else {
		for (int32 dev : changed)
			FollowIfFollowed(dev);
	}
	for (int32 dev : fFollowed) {
		if (std::find(before.begin(), before.end(), dev) == before.end())
			return true;
	}
	return false;
}

// The kernel's count, asked before the table's read and again now: the same
// both times means the read saw what the count holds.
void VolumeTable::CalibrateCount(uint32 before, status_t beforeStatus, int64 changed)
{
	uint32 after = 0;
	fCountKnown = beforeStatus == B_OK && fSource->CountMounts(&after) == B_OK
		&& (int64)after - (int64)before == changed;
	fCountOffset = fCountKnown ? (int64)after - (int64)fKnownIds : 0;
}

VolumeTable::Rest VolumeTable::RestByCount()
{
	uint32 count = 0;
	if (!fCountKnown || fSource->CountMounts(&count) != B_OK)
		return Rest::kNow;
	int64 expected = (int64)fKnownIds + fCountOffset;
	if ((int64)count == expected)
		return Rest::kNothing;
	return (int64)count > expected ? Rest::kNow : Rest::kSoon;
}

const VolumeTable::Device* VolumeTable::FindDevice(const Held& held, int32 dev)
{
	auto found = std::lower_bound(held.devices.begin(), held.devices.end(), dev,
		[](const Device& device, int32 value) { return device.dev < value; });
	return found != held.devices.end() && found->dev == dev && found->count > 0 ? &*found : nullptr;
}

VolumeTable::Device* VolumeTable::FindDevice(Held& held, int32 dev)
{
	return const_cast<Device*>(FindDevice(const_cast<const Held&>(held), dev));
}

std::vector<int32> VolumeTable::DevicesOf(const Held& held)
{
	std::vector<int32> devs;
	for (const Slot& slot : held.mounts) {
		if (slot.first)
			devs.push_back(slot.dev);
	}
	return devs;
}

namespace {

template<typename HeldT, typename FindFn>
bool same_filesystem(const HeldT& a, const HeldT& b, int32 dev, FindFn find)
{
	auto* x = find(a, dev);
	auto* y = find(b, dev);
	if (x == nullptr || y == nullptr || x->type != y->type || x->real != y->real)
		return false;
	if (!x->real)
		return true;
	auto rx = a.real.find(dev);
	auto ry = b.real.find(dev);
	return rx != a.real.end() && ry != b.real.end() && rx->second.fstype == ry->second.fstype
		&& rx->second.source == ry->second.source;
}

} // namespace

void VolumeTable::Touch(int32 dev, WakeState& wake)
{
	if (wake.Find(dev) != nullptr)
		return;
	const Device* device = FindDevice(fHeld, dev);
	wake.Add({dev, device != nullptr ? device->count : 0u, 0u});
}

void VolumeTable::Insert(const MountRecord& given, WakeState& wake)
{
	MountRecord record = given;
	bool pseudo = is_pseudo_filesystem(record.fstype.c_str());
	int32 dev = DeviceOf(record, pseudo);
	if (dev < 0)
		return;
	Touch(dev, wake);
	wake.added.push_back(record.id);

	// Probe before taking the lock: queries on other threads need not wait
	// for a label read.
	RealVolume fresh;
	Device* device = FindDevice(fHeld, dev);
	if (device == nullptr && !pseudo) {
		fresh = RealVolumeOf(record);
		Probe(record, &fresh);
	}

	std::lock_guard<std::mutex> lock(fLock);
		auto at = std::lower_bound(fHeld.mounts.begin(), fHeld.mounts.end(), record.id,
		[](const Slot& slot, uint64 id) { return slot.id < id; });
	size_t position = at - fHeld.mounts.begin();
	bool first = true;
	if (device != nullptr) {
		// A later mount of a held device is not its first; an earlier one
		// (attached late) takes over from the first.
		for (size_t i = 0; i < position; i++) {
			if (fHeld.mounts[i].dev == dev) {
				first = false;
				break;
			}
		}
		if (first) {
			for (size_t i = position; i < fHeld.mounts.size(); i++) {
				if (fHeld.mounts[i].dev == dev && fHeld.mounts[i].first) {
					fHeld.mounts[i].first = 0;
					break;
				}
			}
		}
	}
	uint16 real = device != nullptr ? device->real : (uint16)!pseudo;
	fHeld.mounts.insert(at, Slot{record.id, dev, (uint16)(first ? 1 : 0), real});
	fHeld.highest = std::max(fHeld.highest, record.id);

	if (device == nullptr) {
		Device entry{dev, type_index(record.fstype), (uint16)!pseudo, 1};
		auto where = std::lower_bound(fHeld.devices.begin(), fHeld.devices.end(), dev,
			[](const Device& d, int32 value) { return d.dev < value; });
		if (where != fHeld.devices.end() && where->dev == dev) {
			*where = entry;
			fHeld.vacant--;
		} else
			fHeld.devices.insert(where, entry);
		fHeld.served += IsServed(entry) ? 1 : 0;
		if (!pseudo) {
			fresh.mounts.push_back(RealMount{record.id, record.target});
			fHeld.real[dev] = std::move(fresh);
			Rename(dev);
		}
		if (!pseudo && IsFollowed(dev, fHeld.real[dev]))
			fFollowed.push_back(dev);
		return;
	}
	device->count++;
	if (device->real) {
		std::vector<RealMount>& mounts = fHeld.real[dev].mounts;
		auto place = std::lower_bound(mounts.begin(), mounts.end(), record.id,
			[](const RealMount& m, uint64 id) { return m.id < id; });
		mounts.insert(place, RealMount{record.id, record.target});
		// One attached late may be its first now.
		if (place == mounts.begin())
			Rename(dev);
	}
}

void VolumeTable::Erase(size_t index, WakeState& wake)
{
	Slot slot = fHeld.mounts[index];
	Touch(slot.dev, wake);
	if (!wake.WasAdded(slot.id))
		wake.Find(slot.dev)->oldGone++;

	std::lock_guard<std::mutex> lock(fLock);
		fHeld.mounts.erase(fHeld.mounts.begin() + index);
	Device* device = FindDevice(fHeld, slot.dev);
	if (device == nullptr)
		return;
	if (device->real) {
		std::vector<RealMount>& mounts = fHeld.real[slot.dev].mounts;
		mounts.erase(std::remove_if(mounts.begin(), mounts.end(),
						 [&](const RealMount& m) { return m.id == slot.id; }),
			mounts.end());
	}
	if (--device->count == 0) {
		fHeld.served -= IsServed(*device) ? 1 : 0;
		if (device->real) {
			Unname(slot.dev);
			fHeld.real.erase(slot.dev);
			auto followed = std::find(fFollowed.begin(), fFollowed.end(), slot.dev);
			if (followed != fFollowed.end())
				fFollowed.erase(followed);
		}
		// Left vacant, until vacant ones are a few dozen and an eighth of all.
		fHeld.vacant++;
		if (fHeld.vacant > 64 && fHeld.vacant > fHeld.devices.size() / 8) {
			fHeld.devices.erase(std::remove_if(fHeld.devices.begin(), fHeld.devices.end(),
									[](const Device& d) { return d.count == 0; }),
				fHeld.devices.end());
			fHeld.vacant = 0;
		}
		return;
	}
	if (slot.first) {
		for (size_t i = index; i < fHeld.mounts.size(); i++) {
			if (fHeld.mounts[i].dev == slot.dev) {
				fHeld.mounts[i].first = 1;
				break;
			}
		}
	}
	if (device->real)
		Rename(slot.dev);
}

// A device now held by another filesystem than at the wake-up's start: what
// the table knew of it belongs to the one that went.
void VolumeTable::Reprobe(int32 dev)
{
	std::vector<MountRecord> records;
	for (const Slot& slot : fHeld.mounts) {
		MountRecord record;
		if (slot.dev == dev && fSource->Describe(slot.id, &record) == B_OK)
			records.push_back(std::move(record));
	}
	if (records.empty())
		return;
	MountRecord& head = records.front();
	bool pseudo = is_pseudo_filesystem(head.fstype.c_str());
	RealVolume volume;
	if (!pseudo) {
		volume = RealVolumeOf(head);
		Probe(head, &volume);
		for (const MountRecord& record : records)
			volume.mounts.push_back(RealMount{record.id, record.target});
	}
	std::lock_guard<std::mutex> lock(fLock);
		Device* device = FindDevice(fHeld, dev);
	if (device == nullptr)
		return;
	fHeld.served -= IsServed(*device) ? 1 : 0;
	device->type = type_index(head.fstype);
	device->real = !pseudo;
	fHeld.served += IsServed(*device) ? 1 : 0;
	for (Slot& slot : fHeld.mounts) {
		if (slot.dev == dev)
			slot.real = device->real;
	}
	if (pseudo) {
		Unname(dev);
		fHeld.real.erase(dev);
	} else {
		fHeld.real[dev] = std::move(volume);
		Rename(dev);
	}
	FollowIfFollowed(dev);
}

status_t VolumeTable::OlderMountRemains(int32 dev, uint64 newId)
{
	std::vector<uint64> older;
	auto real = fHeld.real.find(dev);
	if (real != fHeld.real.end()) {
		for (const RealMount& mount : real->second.mounts)
			older.push_back(mount.id);
	} else {
		for (const Slot& slot : fHeld.mounts) {
			if (slot.dev == dev)
				older.push_back(slot.id);
		}
	}
	// One device number names one filesystem at a time: any of its mounts
	// still there, on that device, is of the same filesystem as the new one.
	for (uint64 id : older) {
		if (id == newId)
			continue;
		MountRecord record;
		status_t status = fSource->Describe(id, &record);
		if (status == B_ENTRY_NOT_FOUND)
			continue;
		if (status != B_OK)
			return status;
		bool pseudo = is_pseudo_filesystem(record.fstype.c_str());
		if (DeviceOf(record, pseudo) == dev)
			return B_OK;
	}
	return B_ENTRY_NOT_FOUND;
}

// The volumes followed (those that hold links or that rules name) are few:
// each of their mounts is described at every wake-up. That finds their
// unmounts without the whole list, and their moves and read-only remounts,
// which change no mount ID. Gives the devices whose last mount went.
std::vector<int32> VolumeTable::AskAfterReal(WakeState& wake)
{
	std::vector<std::pair<int32, uint64>> ids;
	for (int32 dev : fFollowed) {
		auto real = fHeld.real.find(dev);
		if (real == fHeld.real.end())
			continue;
		for (const RealMount& mount : real->second.mounts)
			ids.emplace_back(dev, mount.id);
	}
	std::vector<int32> emptied;
	for (auto [dev, id] : ids) {
		MountRecord record;
		status_t status = fSource->Describe(id, &record);
		if (status == B_ENTRY_NOT_FOUND) {
			auto at = std::lower_bound(fHeld.mounts.begin(), fHeld.mounts.end(), id,
				[](const Slot& slot, uint64 value) { return slot.id < value; });
			if (at == fHeld.mounts.end() || at->id != id)
				continue;
			Erase(at - fHeld.mounts.begin(), wake);
			fKnownIds--;
			if (FindDevice(fHeld, dev) == nullptr)
				emptied.push_back(dev);
			continue;
		}
		if (status != B_OK)
			continue;
		std::lock_guard<std::mutex> lock(fLock);
		auto found = fHeld.real.find(dev);
		if (found == fHeld.real.end())
			continue;
		RealVolume& volume = found->second;
		for (RealMount& mount : volume.mounts) {
			if (mount.id == id && mount.target != record.target) {
				mount.target = record.target;
				Rename(dev);
			}
		}
		if (!volume.mounts.empty() && volume.mounts.front().id == id) {
			volume.flags &= ~(uint32)B_FS_IS_READONLY;
			if (record.readOnly)
				volume.flags |= B_FS_IS_READONLY;
		}
	}
	return emptied;
}

status_t VolumeTable::AddNew(VolumeTableDiff* diff, Rest* rest)
{
	Rest ignored;
	if (rest == nullptr)
		rest = &ignored;
	*rest = Rest::kNow;
	if (!fUnique)
		return B_OK;
	if (fWake == nullptr)
		fWake = std::make_unique<WakeState>();
	WakeState& wake = *fWake;

	std::vector<int32> emptied = AskAfterReal(wake);
	for (int32 dev : emptied) {
		// Announced: the receiver now knows the device has no mounts.
		WakeState::Touched* touched = wake.Find(dev);
		touched->before = 0;
		touched->oldGone = 0;
		diff->disappeared.push_back(dev);
	}

	std::vector<uint64> ids;
	status_t status = fSource->ListIds(fHeld.highest, &ids);
	if (status != B_OK)
		return status;
	fKnownIds += (uint32)ids.size();
	// Announced: from now on the receiver knows this mount, as if it had been
	// held when the wake-up began.
	auto announced = [&](int32 dev, uint64 id, bool newDevice) {
		WakeState::Touched* touched = wake.Find(dev);
		if (touched == nullptr)
			return;
		touched->before = newDevice ? 1 : touched->before + 1;
		wake.added.erase(std::remove(wake.added.begin(), wake.added.end(), id), wake.added.end());
		if (newDevice)
			diff->appeared.push_back(dev);
	};
	for (uint64 id : ids) {
		MountRecord record;
		status = fSource->Describe(id, &record);
		if (status == B_ENTRY_NOT_FOUND) {
			fKnownIds--;
			continue;
		}
		if (status != B_OK) {
			wake.pending = true;
			continue;
		}
		bool pseudo = is_pseudo_filesystem(record.fstype.c_str());
		int32 dev = DeviceOf(record, pseudo);
		if (dev < 0)
			continue;
		if (FindDevice(fHeld, dev) != nullptr) {
			// Another mount of a held device: a bind mount while an older one
			// remains, else the device reused by another filesystem.
			status = OlderMountRemains(dev, id);
			if (status == B_OK) {
				Insert(record, wake);
				announced(dev, id, false);
				continue;
			}
			if (status != B_ENTRY_NOT_FOUND) {
				wake.pending = true;
				continue;
			}
			for (size_t i = fHeld.mounts.size(); i-- > 0;) {
				if (fHeld.mounts[i].dev == dev) {
					Erase(i, wake);
					fKnownIds--;
				}
			}
			WakeState::Touched* touched = wake.Find(dev);
			touched->before = 0;
			touched->oldGone = 0;
			diff->disappeared.push_back(dev);
		} else if (WakeState::Touched* seen = wake.Find(dev); seen != nullptr && seen->before != 0) {
			// Held by the receiver's count, not by the table: the whole list
			// sorts it out.
			wake.pending = true;
			continue;
		}
		Insert(record, wake);
		announced(dev, id, true);
	}
	// What was left for the reconcile is in its whole list: the next wake-up
	// starts above all of these.
	if (!ids.empty())
		fHeld.highest = std::max(fHeld.highest, ids.back());
	if (wake.pending)
		return B_OK;
	// Everything this wake-up found is announced: a later reconcile compares
	// with the table as it is now.
	fWake.reset();
	*rest = RestByCount();
	return B_OK;
}

status_t VolumeTable::Reconcile(VolumeTableDiff* diff, const std::function<bool()>& stop,
	Rest* rest)
{
	if (rest != nullptr)
		*rest = Rest::kNothing;
	if (!fUnique) {
		std::vector<MountRecord> records;
		status_t status = fSource->ReadAll(&records);
		if (status != B_OK)
			return status;
		Held held;
		Build(records, &fHeld, true, &held);
		// A block volume whose identity changed behind an unchanged line is an
		// unmount and a mount: Build probed it afresh, so its label differs.
		std::vector<int32> changed;
		for (const auto& [dev, volume] : held.real) {
			auto old = fHeld.real.find(dev);
			if (old != fHeld.real.end() && old->second.fstype == volume.fstype
				&& old->second.source == volume.source
				&& (old->second.label != volume.label || old->second.uuid != volume.uuid))
				changed.push_back(dev);
		}
		// Both device lists are sorted: one pass finds the devices that
		// differ, usually none, and only those are looked for in mount order.
		std::vector<int32> differing;
		{
			auto find = [](const Held& h, int32 dev) { return FindDevice(h, dev); };
			const std::vector<Device>& a = fHeld.devices;
			const std::vector<Device>& b = held.devices;
			size_t i = 0, j = 0;
			while (i < a.size() || j < b.size()) {
				if (j == b.size() || (i < a.size() && a[i].dev < b[j].dev))
					differing.push_back(a[i++].dev);
				else if (i == a.size() || b[j].dev < a[i].dev)
					differing.push_back(b[j++].dev);
				else {
					int32 dev = a[i].dev;
					if ((a[i].real || b[j].real) ? !same_filesystem(fHeld, held, dev, find)
												 : a[i].type != b[j].type)
						differing.push_back(dev);
					else if (std::find(changed.begin(), changed.end(), dev) != changed.end())
						differing.push_back(dev);
					i++;
					j++;
				}
			}
		}
		auto differs = [&](int32 dev) {
			return std::binary_search(differing.begin(), differing.end(), dev);
		};
		if (!differing.empty()) {
			for (const Slot& slot : held.mounts) {
				if (slot.first && differs(slot.dev))
					diff->appeared.push_back(slot.dev);
			}
			for (const Slot& slot : fHeld.mounts) {
				if (slot.first && differs(slot.dev))
					diff->disappeared.push_back(slot.dev);
			}
		}
		{
			std::lock_guard<std::mutex> lock(fLock);
			fHeld = std::move(held);
			fNamedStale = true;
			// What was learnt of a volume that went or changed: mountinfo's
			// IDs are reused, so the next filesystem on that device, mounted
			// at the same place, could pass for the one they were asked of.
			for (int32 dev : differing)
				fLearnt.erase(dev);
		}
		Refollow();
		return B_OK;
	}

	// Listed before the wake-up's state is taken: an interrupted list leaves
	// it for the next try, which lists on above the last ID listed. IDs are
	// never reused, so a mount held but not listed is gone for good, whenever
	// its part of the list was made; one listed, then gone, is described
	// below. A mount made meanwhile has an ID above all listed so far, and
	// is listed further on; one attached late below them (move_mount) is the
	// kernel's count to tell.
	if (fListing == nullptr) {
		fListing = std::make_unique<Listing>();
		fListing->counted = fSource->CountMounts(&fListing->count);
		fListing->knownIds = fKnownIds;
	}
	uint64 after = fListing->ids.empty() ? 0 : fListing->ids.back();
	status_t status = fSource->ListAllIds(after, &fListing->ids, stop);
	if (status == B_INTERRUPTED)
		return status;
	std::unique_ptr<Listing> listing = std::move(fListing);
	if (status != B_OK)
		return status;
	std::vector<uint64>& ids = listing->ids;
	if (fWake == nullptr)
		fWake = std::make_unique<WakeState>();
	std::unique_ptr<WakeState> wake = std::move(fWake);
	if (!std::is_sorted(ids.begin(), ids.end()))
		std::sort(ids.begin(), ids.end());

	// Both lists ascend: one pass finds the mounts gone and those not held.
	std::vector<uint64> gone, missing;
	{
		size_t i = 0, j = 0;
		const std::vector<Slot>& held = fHeld.mounts;
		while (i < held.size() || j < ids.size()) {
			if (j == ids.size() || (i < held.size() && held[i].id < ids[j]))
				gone.push_back(held[i++].id);
			else if (i == held.size() || ids[j] < held[i].id)
				missing.push_back(ids[j++]);
			else {
				i++;
				j++;
			}
		}
	}
	for (uint64 id : gone) {
		auto at = std::lower_bound(fHeld.mounts.begin(), fHeld.mounts.end(), id,
			[](const Slot& slot, uint64 value) { return slot.id < value; });
		if (at != fHeld.mounts.end() && at->id == id)
			Erase(at - fHeld.mounts.begin(), *wake);
	}
	uint32 known = (uint32)ids.size();
	for (uint64 id : missing) {
		MountRecord record;
		status_t described = fSource->Describe(id, &record);
		if (described == B_OK)
			Insert(record, *wake);
		else if (described == B_ENTRY_NOT_FOUND)
			known--;
	}
	// What AddNew took in while the list was interrupted moved the count too.
	int64 changed = (int64)fKnownIds - (int64)listing->knownIds;
	fKnownIds = known;
	CalibrateCount(listing->count, listing->counted, changed);
	if (rest != nullptr && !fCountKnown && listing->counted == B_OK)
		*rest = Rest::kNow;

	for (const WakeState::Touched& touched : wake->touched) {
		const Device* device = FindDevice(fHeld, touched.dev);
		bool now = device != nullptr;
		bool before = touched.before > 0;
		if (before && !now)
			diff->disappeared.push_back(touched.dev);
		else if (!before && now)
			diff->appeared.push_back(touched.dev);
		else if (before && now && touched.oldGone == touched.before) {
			// Every mount it had is gone and new ones hold its number.
			Reprobe(touched.dev);
			diff->disappeared.push_back(touched.dev);
			diff->appeared.push_back(touched.dev);
		}
	}
	// Appeared ones in the table's mount order, as a whole read gives them.
	if (diff->appeared.size() > 1) {
		std::unordered_map<int32, size_t> position;
		for (size_t i = 0; i < fHeld.mounts.size(); i++) {
			if (fHeld.mounts[i].first)
				position.emplace(fHeld.mounts[i].dev, i);
		}
		std::stable_sort(diff->appeared.begin(), diff->appeared.end(),
			[&](int32 a, int32 b) { return position[a] < position[b]; });
	}
	return B_OK;
}

std::optional<Volume> VolumeTable::VolumeOf(const Held& held, int32 dev) const
{
	const Device* device = FindDevice(held, dev);
	if (device == nullptr)
		return std::nullopt;
	Volume volume;
	volume.dev = dev;
	volume.mountCount = (int)device->count;
	auto real = device->real ? held.real.find(dev) : held.real.end();
	if (real == held.real.end()) {
		volume.fstype = type_name(device->type);
		return volume;
	}
	const RealVolume& known = real->second;
	volume.flags = known.flags;
	if (&held == &fHeld) {
		const Learnt* learnt = LearntOf(dev, known);
		if (learnt != nullptr && learnt->flagsKnown)
			volume.flags |= learnt->flags;
	}
	volume.label = known.label;
	volume.uuid = known.uuid;
	volume.source = known.source;
	volume.fstype = known.fstype;
	if (!known.mounts.empty()) {
		volume.mountPoint = known.mounts.front().target;
		volume.mountId = known.mounts.front().id;
	}
	volume.name = volume.label.empty() ? unlabelled_volume_name(volume.mountPoint.c_str())
		: volume.label;
	volume.belowServed = InsideServed(held, volume.mountPoint);
	return volume;
}

std::optional<Volume> VolumeTable::Find(int32 dev) const
{
	ProbeFlags(dev);
	std::lock_guard<std::mutex> lock(fLock);
	return VolumeOf(fHeld, dev);
}

std::optional<Volume> VolumeTable::FindUnprobed(int32 dev) const
{
	std::lock_guard<std::mutex> lock(fLock);
	return VolumeOf(fHeld, dev);
}

bool VolumeTable::FindName(int32 dev, std::string* name, std::string* uuid) const
{
	std::lock_guard<std::mutex> lock(fLock);
	const Device* device = FindDevice(fHeld, dev);
	if (device == nullptr || !device->real)
		return false;
	auto real = fHeld.real.find(dev);
	if (real == fHeld.real.end())
		return false;
	const RealVolume& known = real->second;
	if (name != nullptr) {
		*name = !known.label.empty() ? known.label
			: unlabelled_volume_name(known.mounts.empty() ? "" : known.mounts.front().target.c_str());
	}
	if (uuid != nullptr)
		*uuid = known.uuid;
	return true;
}

std::string VolumeTable::NameOf(const RealVolume& volume)
{
	return !volume.label.empty() ? volume.label
		: unlabelled_volume_name(volume.mounts.empty() ? "" : volume.mounts.front().target.c_str());
}

void VolumeTable::Unname(int32 dev) const
{
	if (fNamedStale)
		return;
	auto was = fNameOf.find(dev);
	if (was == fNameOf.end())
		return;
	auto list = fNamed.find(was->second);
	if (list != fNamed.end()) {
		std::vector<int32>& devs = list->second;
		devs.erase(std::remove(devs.begin(), devs.end(), dev), devs.end());
		if (devs.empty())
			fNamed.erase(list);
	}
	fNameOf.erase(was);
}

void VolumeTable::Rename(int32 dev) const
{
	if (fNamedStale)
		return;
	auto real = fHeld.real.find(dev);
	if (real == fHeld.real.end()) {
		Unname(dev);
		return;
	}
	std::string name = NameOf(real->second);
	auto was = fNameOf.find(dev);
	if (was != fNameOf.end() && was->second == name)
		return;
	Unname(dev);
	fNamed[name].push_back(dev);
	fNameOf.emplace(dev, std::move(name));
}

void VolumeTable::RebuildNames() const
{
	fNamed.clear();
	fNameOf.clear();
	for (const auto& [dev, volume] : fHeld.real) {
		std::string name = NameOf(volume);
		fNamed[name].push_back(dev);
		fNameOf.emplace(dev, std::move(name));
	}
	fNamedStale = false;
}

std::vector<int32> VolumeTable::DevicesNamed(const std::vector<std::string>& names) const
{
	std::vector<int32> named;
	if (names.empty())
		return named;
	std::lock_guard<std::mutex> lock(fLock);
	if (fNamedStale)
		RebuildNames();
	for (const std::string& name : names) {
		auto found = fNamed.find(name);
		if (found == fNamed.end())
			continue;
		for (int32 dev : found->second) {
			const Device* device = FindDevice(fHeld, dev);
			if (device != nullptr && device->real
				&& std::find(named.begin(), named.end(), dev) == named.end())
				named.push_back(dev);
		}
	}
	if (named.size() < 2)
		return named;
	// More than one: in the order of their first mounts, as NextDevice gives them.
	std::vector<int32> ordered;
	for (const Slot& slot : fHeld.mounts) {
		if (slot.first && slot.real
			&& std::find(named.begin(), named.end(), slot.dev) != named.end())
			ordered.push_back(slot.dev);
	}
	return ordered;
}

bool VolumeTable::FindPseudo(int32 dev, const std::string** fstype) const
{
	std::lock_guard<std::mutex> lock(fLock);
	const Device* device = FindDevice(fHeld, dev);
	if (device == nullptr || device->real)
		return false;
	*fstype = &type_name(device->type);
	return true;
}

std::vector<int32> VolumeTable::Devices() const
{
	std::lock_guard<std::mutex> lock(fLock);
	return DevicesOf(fHeld);
}

bool VolumeTable::IsServed(const Device& device)
{
	static const uint16 kAutofs = type_index("autofs");
	static const uint16 kVirtiofs = type_index("virtiofs");
	if (!device.real)
		return device.type == kAutofs || device.type == kVirtiofs;
	return is_served_filesystem(type_name(device.type).c_str());
}

bool VolumeTable::HoldsServed() const
{
	// Asked before every call that may wait on a server: a count kept as
	// devices come and go, not a look at thousands of them each time.
	std::lock_guard<std::mutex> lock(fLock);
	return fHeld.served > 0;
}

int32 VolumeTable::NextDevice(int32* cookie, bool linkableOnly) const
{
	std::lock_guard<std::mutex> lock(fLock);
	for (size_t i = (size_t)*cookie; i < fHeld.mounts.size(); i++) {
		if (fHeld.mounts[i].first && (!linkableOnly || fHeld.mounts[i].real)) {
			*cookie = (int32)std::min<size_t>(i + 1, INT32_MAX);
			return fHeld.mounts[i].dev;
		}
	}
	*cookie = (int32)std::min<size_t>(fHeld.mounts.size(), INT32_MAX);
	return B_ENTRY_NOT_FOUND;
}

} // namespace tw
