// The link agent: the links of a manager that was killed, taken over or
// removed by the next one.
#include "TW_app.h"

#include "TW_appPrivate.h"
#include "TW_match.h"
#include "TW_report.h"

#include <string.h>

void TW_app::HealLinks(const BMessage& previous)
{
	RuleNames named(fRules);
	const char* link;
	for (int32 i = 0; previous.FindString("link", i, &link) == B_OK; i++) {
		const char* target;
		const char* vol;
		BMadeLink identity;
		// Only a link the record proves to be the last run's, as it made it,
		// is touched: a record cut short, or a link deleted or replaced
		// since (an older state file, put back), is passed over.
		if (previous.FindString("target", i, &target) != B_OK
			|| previous.FindString("vol", i, &vol) != B_OK
			|| identity.Unarchive(&previous, i) != B_OK || !made_link_stands(identity))
			continue;
		const char* recordedUuid = "";
		previous.FindString("volume uuid", i, &recordedUuid);
		const void* data;
		ssize_t size;
		int64 recordedFsid = 0;
		bool recordedHasFsid = false;
		if (previous.FindData("volume fsid", B_INT64_TYPE, i, &data, &size) == B_OK
			&& size == sizeof(recordedFsid))
			memcpy(&recordedFsid, data, sizeof(recordedFsid));
		previous.FindBool("volume has fsid", i, &recordedHasFsid);

		// A mounted volume for which an active rule makes this very link:
		// the recorded volume where it is mounted, else any other.
		bool found = false;
		fs_info chosen;
		BString chosenUuid;
		for (const fs_info& info : LinkableVolumes()) {
			if (!named.MayName(info.volume_name))
				continue;
			char uuid[64];
			ReadVolumeUuid(info.dev, uuid, sizeof(uuid));
			// A relative link path is taken from the directory the agent
			// was started in, which may not be the killed one's: such a link
			// is made again rather than taken over.
			bool makes = false;
			for (auto [rule, ruleVol] : RuleWalk(fRules, info.volume_name, uuid)) {
				const char* ruleLink;
				const char* ruleTarget;
				makes = makes || (fSettings->FindString("link", rule, &ruleLink) == B_OK
					&& fSettings->FindString("target", rule, &ruleTarget) == B_OK
					&& ruleLink[0] == '/' && strcmp(ruleLink, link) == 0
					&& strcmp(ruleTarget, target) == 0);
			}
			if (!makes)
				continue;
			uint64 fsid;
			bool same = recordedUuid[0] != '\0' ? strcmp(uuid, recordedUuid) == 0
				: recordedHasFsid && strcmp(info.volume_name, vol) == 0
					&& fs_volume_fsid(info.dev, &fsid) == B_OK
					&& fsid == static_cast<uint64>(recordedFsid);
			if (!found || same) {
				chosen = info;
				chosenUuid = uuid;
				found = true;
			}
			if (same)
				break;
		}

		auto* record = new TW_link;
		record->link = link;
		record->target = target;
		record->identity = identity;
		int64 since = 0;
		if (previous.FindData("since", B_INT64_TYPE, i, &data, &size) == B_OK
			&& size == sizeof(since))
			memcpy(&since, data, sizeof(since));
		record->made = static_cast<uint32>(since);
		if (found) {
			// This run's now, as if it had made it: no line, no command.
			record->volume = chosen;
			record->uuid = chosenUuid;
			record->hasFsid = chosenUuid.IsEmpty()
				&& fs_volume_fsid(chosen.dev, &record->fsid) == B_OK;
			record->healed = true;
			fMountedLinks->AddItem(record);
			fLinksChanged = true;
			continue;
		}
		status_t status = remove_made_link(record->identity, link);
		report_removal(status, link, vol, target);
		TW_report report;
		report.Printf("BEntry path: %s\n", entry_path(link).c_str());
		if (status == B_OK || status == B_ENTRY_NOT_FOUND) {
			delete record;
			continue;
		}
		// Not removed now (a read-only filesystem, a directory out of
		// reach): it stays this run's, to be tried at each unmount of a
		// volume of its name and when the links go.
		memset(&record->volume, 0, sizeof(record->volume));
		record->volume.dev = -1;
		record->volume.flags = B_FS_IS_PERSISTENT;
		strncpy(record->volume.volume_name, vol, sizeof(record->volume.volume_name) - 1);
		record->uuid = recordedUuid;
		record->unmounted = true;
		fMountedLinks->AddItem(record);
		fLinksChanged = true;
	}
}
