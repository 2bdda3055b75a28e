// The volumes a rule names, through the agent's own walk, and the state of its
// link path, through the storage kit.
#include "LinkCheck.h"

#include "TW_match.h"

#include <Entry.h>
#include <LinuxAdditions.h>
#include <Path.h>
#include <SymLink.h>
#include <fs_info.h>

#include <stdio.h>

LinkCheck::LinkCheck(const Rule& rule)
	: fState(kNoPath)
{
	const char* wantedUuid = RuleUuid(rule.volume.c_str());
	// The agent's own walk over the volumes and its own match.
	for (const fs_info& info : LinkableVolumes()) {
		char uuid[64];
		ReadVolumeUuid(info.dev, uuid, sizeof(uuid));
		char mountPoint[4096];
		if (fs_mount_point(info.dev, mountPoint, sizeof(mountPoint)) != B_OK)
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
		BPath path;
		BSymLink link;
		char content[B_PATH_NAME_LENGTH];
		ssize_t length = entry.GetPath(&path) == B_OK && link.SetTo(nullptr, path.Path()) == B_OK
			? link.ReadLink(content, sizeof(content)) : ssize_t(B_ERROR);
		if (length >= 0 && rule.target == std::string(content, length)) {
			fState = kStands;
			return;
		}
		fBlocker = length < 0 ? std::string("a symbolic link that cannot be read")
			: "a symbolic link to '" + std::string(content, length) + "'";
	} else if (entry.IsFile()) {
		fBlocker = "a regular file";
	} else if (entry.IsDirectory()) {
		fBlocker = "a directory";
	} else {
		fBlocker = "a special file";
	}
}
