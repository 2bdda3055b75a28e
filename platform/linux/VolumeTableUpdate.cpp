// The volume table kept current: a wake-up's new mounts taken in and
// announced, the followed volumes' mounts described, and the whole list of
// mount IDs compared with what the table holds (VolumeTable.h).
#include "VolumeTable.h"

#include "fs_info.h"

#include <algorithm>
#include <unordered_map>

namespace tw {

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

} // namespace tw
