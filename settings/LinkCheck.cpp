// Volumes by name and the state of a link path, through the storage kit. The
// content of a symbolic link comes from std::filesystem, as the kits have no
// call that reads it.
#include "LinkCheck.h"

#include "TW_match.h"

#include <Entry.h>
#include <LinuxAdditions.h>
#include <fs_info.h>

#include <filesystem>
#include <stdio.h>
#include <string.h>
#include <system_error>

LinkCheck::LinkCheck(const Rule& rule)
	: fState(kNoPath)
{
	const char* wantedUuid = RuleUuid(rule.volume.c_str());
	int32 cookie = 0;
	int32 device;
	while ((device = next_dev(&cookie)) >= 0) {
		fs_info info;
		// As the agent does: volumes without flags are skipped, and a rule
		// names a volume by its name or, for UUID=, its UUID.
		if (fs_stat_dev(device, &info) != B_OK || info.flags == 0)
			continue;
		char uuid[64];
		if (fs_volume_uuid(device, uuid, sizeof(uuid)) != B_OK)
			uuid[0] = '\0';
		char mountPoint[4096];
		if (fs_mount_point(device, mountPoint, sizeof(mountPoint)) != B_OK)
			snprintf(mountPoint, sizeof(mountPoint), "(an unknown place)");
		if (RuleNamesVolume(rule.volume.c_str(), info.volume_name, uuid)) {
			bool byName = rule.volume == info.volume_name;
			fMatches.push_back({mountPoint, info.volume_name, !byName});
		} else if (wantedUuid != nullptr && uuid[0] == '\0') {
			fUnknownUuids.push_back({mountPoint, info.volume_name, false});
		}
	}

	BEntry entry;
	if (rule.link.empty() || entry.SetTo(rule.link.c_str(), false) != B_OK)
		return;
	if (!entry.Exists()) {
		fState = kMissing;
		return;
	}
	fState = kBlocked;
	if (entry.IsSymLink()) {
		std::error_code error;
		std::filesystem::path content = std::filesystem::read_symlink(rule.link, error);
		if (!error && content.native() == rule.target) {
			fState = kStands;
			return;
		}
		fBlocker = error ? std::string("a symbolic link that cannot be read")
			: "a symbolic link to '" + content.native() + "'";
	} else if (entry.IsFile()) {
		fBlocker = "a regular file";
	} else if (entry.IsDirectory()) {
		fBlocker = "a directory";
	} else {
		fBlocker = "a special file";
	}
}
