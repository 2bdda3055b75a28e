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

#include <memory>

namespace {

// What stands at linkPath, for a rule of that target.
void look_at_link(const std::string& linkPath, const std::string& target,
	LinkCheck::State* state, std::string* blocker)
{
	BEntry entry;
	if (entry.SetTo(linkPath.c_str(), false) != B_OK)
		return;
	if (!entry.Exists()) {
		*state = LinkCheck::kMissing;
		return;
	}
	*state = LinkCheck::kBlocked;
	if (entry.IsSymLink()) {
		BPath path;
		BSymLink link;
		char content[B_PATH_NAME_LENGTH];
		ssize_t length = entry.GetPath(&path) == B_OK && link.SetTo(nullptr, path.Path()) == B_OK
			? link.ReadLink(content, sizeof(content)) : ssize_t(B_ERROR);
		if (length >= 0 && target == std::string(content, length)) {
			*state = LinkCheck::kStands;
			return;
		}
		*blocker = length < 0 ? std::string("a symbolic link that cannot be read")
			: "a symbolic link to '" + std::string(content, length) + "'";
	} else if (entry.IsFile()) {
		*blocker = "a regular file";
	} else if (entry.IsDirectory()) {
		*blocker = "a directory";
	} else {
		*blocker = "a special file";
	}
}

} // namespace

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

	if (rule.link.empty())
		return;
	// The look at the link path is work with a deadline: the path may lead
	// into a FUSE or network filesystem whose server does not answer, which
	// would hold a terminal's check, or the editor's window, for good.
	struct Look {
		State state = kNoPath;
		std::string blocker;
	};
	auto look = std::make_shared<Look>();
	std::string linkPath = rule.link;
	std::string target = rule.target;
	status_t status = call_with_server_deadline([look, linkPath, target] {
		look_at_link(linkPath, target, &look->state, &look->blocker);
		return B_OK;
	}, ("check\n" + linkPath).c_str());
	if (status != B_OK) {
		fState = kNoAnswer;
		return;
	}
	fState = look->state;
	fBlocker = look->blocker;
}

std::string LinkCheck::WhereText(const Rule& rule, Shown shown) const
{
	std::string where = "not mounted";
	if (Mounted()) {
		where = "mounted at ";
		for (size_t k = 0; k < fMatches.size(); k++) {
			const Match& match = fMatches[k];
			where += (k > 0 ? ", " : "") + shown(match.mountPoint);
			// A rule by UUID says which volume that is.
			if (match.byUuid)
				where += " (volume '" + shown(match.volumeName) + "')";
		}
	} else if (const char* uuid = RuleUuid(rule.volume.c_str())) {
		if (uuid[0] == '\0') {
			where += " (no UUID follows \"UUID=\")";
		} else {
			where += " (no mounted volume has this UUID";
			if (!fUnknownUuids.empty()) {
				where += "; not known for ";
				for (size_t k = 0; k < fUnknownUuids.size(); k++) {
					const Match& volume = fUnknownUuids[k];
					where += (k > 0 ? ", " : "") + std::string("'") + shown(volume.volumeName)
						+ "' at " + shown(volume.mountPoint);
				}
			}
			where += ")";
		}
	}
	return where;
}

std::string LinkCheck::LinkText(const Rule& rule, Shown shown) const
{
	std::string link = "'" + shown(rule.link) + "'";
	std::string state;
	switch (fState) {
		case kStands:
			state = "link " + link + " stands";
			break;
		case kMissing:
			state = "link " + link + " is missing";
			break;
		case kBlocked:
			state = "link " + link + " is blocked by " + shown(fBlocker);
			break;
		case kNoPath:
			state = rule.link.empty() ? "no link path"
				: "link " + link + " cannot be made: its directory does not exist";
			break;
		case kNoAnswer:
			state = "link " + link + " cannot be looked at: the server of a filesystem on its "
				"way does not answer";
			break;
	}
	// Neither the agent nor the editor runs a shell over the path: "~" is a
	// folder of that name, wherever the agent runs.
	if (rule.link.compare(0, 2, "~/") == 0)
		state += " (its leading \"~/\" is literal: no shell expands it)";
	return state;
}
