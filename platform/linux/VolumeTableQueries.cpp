// What the volume table answers: a volume by its device, its name, the
// devices a name gives, and the walk over them (VolumeTable.h).
#include "VolumeTable.h"

#include "VolumeLabel.h"
#include "fs_info.h"

#include <algorithm>

namespace tw {

// Callers that pass fHeld hold fLock around this. An unknown device gives no volume; one that is
// not real gives only its number, mount count and type name, the other fields staying as Volume
// starts them.
std::optional<Volume> VolumeTable::VolumeOf(const Held& held, int32 dev) const
{
	const Device* device = FindDevice(held, dev);
	if (device == nullptr)
		return std::nullopt;
	Volume volume;
	volume.dev = dev;
	volume.mountCount = (int)device->count;
	// A device marked real but absent from held.real ends up at the same end() as a pseudo one, so
	// the short answer below covers both.
	auto real = device->real ? held.real.find(dev) : held.real.end();
	if (real == held.real.end()) {
		volume.fstype = type_name(device->type);
		return volume;
	}
	const RealVolume& known = real->second;
	volume.flags = known.flags;
	// Compared by address: learnt flags belong to the table's own state, so another Held gets only
	// the flags it carries itself.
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
	// Needs mountPoint filled in above; without a mount the name is derived from an empty path.
	volume.name = volume.label.empty() ? unlabelled_volume_name(volume.mountPoint.c_str())
		: volume.label;
	volume.belowServed = InsideServed(held, volume.mountPoint);
	return volume;
}

std::optional<Volume> VolumeTable::Find(int32 dev) const
{
	// Runs before fLock is taken, so this call does not hold the lock while probing.
	ProbeFlags(dev);
	std::lock_guard<std::mutex> lock(fLock);
	return VolumeOf(fHeld, dev);
}

std::optional<Volume> VolumeTable::FindUnprobed(int32 dev) const
{
	std::lock_guard<std::mutex> lock(fLock);
	return VolumeOf(fHeld, dev);
}

// Either pointer may be null to skip that answer; on false neither string is touched.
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

// The key under which the name index files a volume. It has to follow the same rule as the name in
// VolumeOf, or DevicesNamed would miss names that Find reports.
std::string VolumeTable::NameOf(const RealVolume& volume)
{
	return !volume.label.empty() ? volume.label
		: unlabelled_volume_name(volume.mounts.empty() ? "" : volume.mounts.front().target.c_str());
}

// Goes by the name the device was filed under, not its present one, so it still finds the entry
// after a label or first mount has changed. A stale index is left alone, as RebuildNames clears it
// anyway.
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
	// The old entry must go first: emplace below does not replace an existing one.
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
			// The search keeps a device single when a name is asked for twice: {"A", "A"} gives
			// A's devices once.
			if (device != nullptr && device->real
				&& std::find(named.begin(), named.end(), dev) == named.end())
				named.push_back(dev);
		}
	}
	if (named.size() < 2)
		return named;
	// More than one: in the order of their first mounts, as NextDevice gives them.
	std::vector<int32> ordered;
	// With named {9, 4} and first mounts in the order 4, 7, 9, the result is {4, 9}.
	for (const Slot& slot : fHeld.mounts) {
		if (slot.first && slot.real
			&& std::find(named.begin(), named.end(), slot.dev) != named.end())
			ordered.push_back(slot.dev);
	}
	return ordered;
}

// Hands out the address of type_name's own string, not a copy; on false the pointer is left as it
// was.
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
	// Looked up once, at the first call; later calls compare numbers only.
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

// The cookie is the index in fHeld.mounts to look at next, 0 to start. If slots 0 and 2 of three
// are first mounts, the calls return them with cookies 1 and 3, then B_ENTRY_NOT_FOUND. The lock
// is held per call only, so the table may change between steps.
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
