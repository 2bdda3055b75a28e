// The held volume table: built whole from a source's records, what it
// learns of a volume on first use, and what it follows. Keeping it current
// mount by mount where the source has unique IDs is VolumeTableUpdate.cpp;
// its answers are VolumeTableQueries.cpp.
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

namespace {

// The names of filesystem types, shared by all tables: a pseudo filesystem's
// type is two bytes in its device entry. Only ever grows, and by a handful.
std::mutex sTypeLock;
// A deque: a name, once in, stays where it is, so it can be read unlocked.
std::deque<std::string> sTypeNames;
std::unordered_map<std::string, uint16> sTypeIndex;

} // namespace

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

int32 volume_dev(dev_t devno)
{
	return devno <= (dev_t)INT32_MAX ? (int32)devno : -1;
}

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

} // namespace tw
