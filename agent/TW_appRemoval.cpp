// The link agent: removing links, at an unmount, at a change of the rules and
// when it quits, and the link for another volume of a rule whose link went.
#include "TW_app.h"

#include "TW_appPrivate.h"
#include "TW_match.h"
#include "TW_report.h"

#include <Entry.h>
#include <Path.h>

#include <map>
#include <memory>
#include <string.h>
#include <utility>

bool made_link_stands(const BMadeLink& identity)
{
	auto copy = std::make_shared<BMadeLink>(identity);
	auto stands = std::make_shared<bool>(false);
	std::string key = "stands\n" + std::string(identity.Directory().String()) + "/"
		+ identity.Leaf().String();
	return call_with_server_deadline([copy, stands] {
		*stands = copy->Stands();
		return B_OK;
	}, key.c_str()) == B_OK && *stands;
}

status_t remove_made_link(const BMadeLink& identity, const char* link)
{
	auto copy = std::make_shared<BMadeLink>(identity);
	return call_with_server_deadline([copy] { return copy->Remove(); },
		("remove\n" + std::string(link)).c_str());
}

// The path of the entry at link, as "BEntry path:" lines give it; empty when
// its directory cannot be looked at.
std::string entry_path(const char* link)
{
	std::string linkText = link;
	auto found = std::make_shared<std::string>();
	if (call_with_server_deadline([found, linkText] {
			BEntry entry(linkText.c_str(), false);
			BPath path;
			if (entry.GetPath(&path) == B_OK && path.Path() != nullptr)
				*found = path.Path();
			return B_OK;
		}, ("where\n" + linkText).c_str()) != B_OK)
		return std::string();
	return *found;
}

// The record of one removal: of the link, of no link (gone, or not this
// run's), or the failure.
void report_removal(status_t status, const char* link, const char* volumeName,
	const char* target)
{
	if (status == B_ENTRY_NOT_FOUND) {
		TW_report::Write("No link to REMOVE.\n");
		return;
	}
	TW_report report(status == B_OK ? TW_report::kInfo : TW_report::kFailure);
	if (status == B_OK) {
		report.Printf("SYMLINK REMOVED at '%s'\n", link);
	} else {
		report.Printf("NO SYMLINK REMOVED '%s' ", link);
		report.Append(TW_app::StatusReport("", status).String());
	}
	report.Field("VOLUME", volumeName);
	report.Field("LINK", link);
	report.Field("TARGET", target);
}

// Puts the records that still stand back into the list, in their order, and
// frees the others.
void keep_standing(BList* records, BList* list)
{
	for (int32 i = 0; i < records->CountItems(); i++) {
		auto* record = static_cast<TW_link*>(records->ItemAt(i));
		if (record->gone)
			delete record;
		else
			list->AddItem(record);
	}
}

void TW_app::VolumeUnmounted(int32 device)
{
	RemoveVolumeLinks(device);
	// Then the volume's unmount commands, whether or not it had links.
	auto known = fKnownVolumes.find(device);
	if (known != fKnownVolumes.end()) {
		TW_volume volume = known->second;
		fKnownVolumes.erase(known);
		// Its next mount shows its failures again.
		fShownFailures.erase(volume.name.String());
		RunUnmountCommands(volume);
	}
}

void TW_app::RemoveVolumeLinks(int32 device)
{
	BString volumeName;
	BString uuid;
	BList taken;
	for (int32 i = 0; i < fMountedLinks->CountItems(); ) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->volume.flags != 0 && record->volume.dev == device && !record->unmounted) {
			volumeName = record->volume.volume_name;
			uuid = record->uuid;
			fMountedLinks->RemoveItem(i);
			taken.AddItem(record);
		} else {
			i++;
		}
	}
	if (taken.IsEmpty()) {
		// No link of its own this time (the mount found its links' paths
		// taken, say by the ones an earlier unmount could not remove): those
		// are still tried, by the name and UUID the volume had when it was
		// seen mounted.
		auto known = fKnownVolumes.find(device);
		if (known == fKnownVolumes.end())
			return;
		volumeName = known->second.name;
		uuid = known->second.uuid;
	}
	// The links that an earlier unmount of a volume of this name or UUID
	// could not remove are tried again, whatever device it was on.
	for (int32 i = 0; i < fMountedLinks->CountItems(); ) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->unmounted && (volumeName == record->volume.volume_name
				|| (!uuid.IsEmpty() && record->uuid == uuid))) {
			fMountedLinks->RemoveItem(i);
			taken.AddItem(record);
		} else {
			i++;
		}
	}
	if (taken.IsEmpty())
		return;
	fLinksChanged = true;
	std::vector<int32> removedRules;
	RemoveThisVolume(volumeName.String(), uuid.String(), &taken, &removedRules);
	for (int32 i = 0; i < taken.CountItems(); i++) {
		auto* record = static_cast<TW_link*>(taken.ItemAt(i));
		record->unmounted = true;
		// A link on the volume itself went out of reach with it.
		if (record->identity.DirectoryDevice() == record->volume.dev)
			record->gone = true;
	}
	keep_standing(&taken, fMountedLinks);
	LinkForOtherVolumes(removedRules, device);
}

void TW_app::LinkForOtherVolumes(const std::vector<int32>& rules, int32 device)
{
	// Another volume of the same name, or one that a rule names by its UUID,
	// may still be mounted: it gets the link now, as a re-apply would give
	// it, with no launch command, since it was not mounted just now. The
	// names and UUIDs come from the volume table, so that a walk over many
	// volumes asks the system only about one that matches.
	std::vector<int32> left = rules;
	// Without a rule by UUID among them, a volume whose name none of them
	// gives is passed over before its UUID is asked for.
	bool byUuid = false;
	std::vector<std::string> names;
	for (int32 rule : rules) {
		const char* vol;
		if (fSettings->FindString("vol", rule, &vol) != B_OK)
			continue;
		if (RuleUuid(vol) != nullptr)
			byUuid = true;
		names.emplace_back(vol);
	}
	// Without one, only the volumes of those names are looked at, found by
	// the volume table at once: an unmount then costs by what its rules name,
	// not by the number of volumes mounted.
	std::vector<int32> candidates;
	if (!byUuid)
		candidates = linkable_devs_named(names);
	size_t next = 0;
	int32 cookie = 0;
	int32 dev;
	while (!left.empty()
		&& (dev = byUuid ? next_linkable_dev(&cookie)
				: next < candidates.size() ? candidates[next++] : -1) >= 0) {
		char name[B_FILE_NAME_LENGTH];
		char uuid[64];
		if (dev == device || fs_volume_name(dev, name, sizeof(name)) != B_OK)
			continue;
		if (!byUuid) {
			bool named = false;
			for (int32 rule : left) {
				const char* vol;
				named = named
					|| (fSettings->FindString("vol", rule, &vol) == B_OK && strcmp(vol, name) == 0);
			}
			if (!named)
				continue;
		}
		if (fs_volume_uuid(dev, uuid, sizeof(uuid)) != B_OK)
			uuid[0] = '\0';
		fs_info info;
		bool described = false;
		for (size_t i = 0; i < left.size(); ) {
			const char* vol;
			if (fSettings->FindString("vol", left[i], &vol) != B_OK
				|| !RuleNamesVolume(vol, name, uuid)) {
				i++;
				continue;
			}
			if (!described && (fs_stat_linkable(dev, &info) != 0 || info.flags == 0))
				break;
			described = true;
			MakeLink(left[i], &info, uuid);
			left.erase(left.begin() + static_cast<ptrdiff_t>(i));
		}
	}
}

void TW_app::RemoveThisVolume(const char* volumeName, const char* uuid)
{
	if (volumeName == nullptr || volumeName[0] == '\0')
		return;
	// The records of every volume of that name or UUID.
	BList records;
	for (int32 i = 0; i < fMountedLinks->CountItems(); i++) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (strcmp(record->volume.volume_name, volumeName) == 0
			|| (uuid != nullptr && uuid[0] != '\0' && record->uuid == uuid))
			records.AddItem(record);
	}
	RemoveThisVolume(volumeName, uuid, &records, nullptr);
	for (int32 i = fMountedLinks->CountItems() - 1; i >= 0; i--) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->gone) {
			fMountedLinks->RemoveItem(i);
			delete record;
			fLinksChanged = true;
		}
	}
}

// RemoveLinks makes one pass per record, each over the rules that name the
// record's volume: with many rules and links, the same walk and the same
// looks again and again. The rules do not change meanwhile, so the rules of
// each volume are walked once; a look at a link's directory holds until one
// of the passes removes something, which is all that changes what a look
// finds on the way.
struct TW_app::RemovalPasses {
	std::map<std::pair<std::string, std::string>, std::vector<int32>> rules;
	std::map<std::string, std::string> where;
};

void TW_app::RemoveThisVolume(const char* volumeName, const char* uuid, const BList* records,
	std::vector<int32>* removedRules, RemovalPasses* passes)
{
	if (volumeName == nullptr || volumeName[0] == '\0')
		return;

	std::vector<int32> walked;
	std::vector<int32>* named = &walked;
	if (passes != nullptr) {
		auto key = std::make_pair(std::string(volumeName), std::string(uuid != nullptr ? uuid : ""));
		auto found = passes->rules.find(key);
		if (found == passes->rules.end()) {
			found = passes->rules.emplace(key, std::vector<int32>()).first;
			for (auto [i, vol] : RuleWalk(fRules, volumeName, uuid))
				found->second.push_back(i);
		}
		named = &found->second;
	} else {
		for (auto [i, vol] : RuleWalk(fRules, volumeName, uuid))
			walked.push_back(i);
	}
	for (int32 i : *named) {
		// Only a link this run made for the volume is removed, in the
		// directory it was made in and only while it is still that link:
		// anything else at the path, whoever put it there, is reported as no
		// link. A link that could not be removed, or whose directory could
		// not be reached, stays this run's and is tried again.
		const char* link = nullptr;
		fSettings->FindString("link", i, &link);
		// The directory the removal reached by the path the link was made
		// by, with no link on it (see below).
		const char* reached = nullptr;
		status_t status = B_ENTRY_NOT_FOUND;
		const TW_link* removed = nullptr;
		for (int32 r = 0; link != nullptr && r < records->CountItems(); r++) {
			auto* record = static_cast<TW_link*>(records->ItemAt(r));
			if (record->gone || record->link != link)
				continue;
			// A removal that outlives its deadline leaves the record this
			// run's, to be tried again; one that ends later is found so then.
			status_t removal = remove_made_link(record->identity, link);
			if (removal == B_OK || removal == B_ENTRY_NOT_FOUND)
				record->gone = true;
			if (removal == B_OK && passes != nullptr)
				passes->where.clear();
			if (removal == B_OK
				&& record->identity.Directory() == record->identity.GivenDirectory())
				reached = record->identity.GivenDirectory().String();
			if (removal == B_ENTRY_NOT_FOUND || removal == B_NOT_A_DIRECTORY)
				continue;
			// Each record is a link of its own (one kept from an earlier
			// unmount, and one made since in another directory): all are
			// tried. The line tells of a removal, else of the first failure.
			if (status != B_OK) {
				status = removal;
				removed = record;
			}
		}
		// Where the link is said to be: a look at its directory, which may lie
		// on a filesystem whose server does not answer. A removal that just
		// reached that very directory by that very path has looked already:
		// the path is the link's own (removing a link in a directory does
		// not change whether the directory is there).
		std::string where;
		if (link != nullptr) {
			BPath linkPath(link);
			BPath parent;
			if (reached != nullptr && linkPath.GetParent(&parent) == B_OK
				&& strcmp(parent.Path(), reached) == 0)
				where = linkPath.Path();
			else if (passes == nullptr)
				where = entry_path(link);
			else if (auto seen = passes->where.find(link); seen != passes->where.end())
				where = seen->second;
			else
				where = passes->where.emplace(link, entry_path(link)).first->second;
		}
		report_removal(status, link, volumeName,
			removed != nullptr ? removed->target.String() : nullptr);
		if (status == B_OK && removedRules != nullptr)
			removedRules->push_back(i);
		TW_report report;
		report.Printf("BEntry path: %s\n", where.c_str());
	}
}

void TW_app::RemoveLinks()
{
	if (fMountedLinks->IsEmpty())
		return;
	fLinksChanged = true;
	// One pass per record, over the records of its volume; a link that one
	// pass could not remove is tried again by the next.
	BList all(*fMountedLinks);
	fMountedLinks->MakeEmpty();
	RemovalPasses passes;
	for (int32 i = 0; i < all.CountItems(); i++) {
		auto* record = static_cast<TW_link*>(all.ItemAt(i));
		TW_report report;
		report.Printf("volume: %s\n", record->volume.volume_name);
		report.Field("VOLUME", record->volume.volume_name);
		report.Send();
		BList volume;
		for (int32 j = 0; j < all.CountItems(); j++) {
			auto* other = static_cast<TW_link*>(all.ItemAt(j));
			if (other->volume.dev == record->volume.dev
				&& strcmp(other->volume.volume_name, record->volume.volume_name) == 0)
				volume.AddItem(other);
		}
		RemoveThisVolume(record->volume.volume_name, record->uuid.String(), &volume, nullptr,
			&passes);
	}
	keep_standing(&all, fMountedLinks);
}
