// Volumes by name and the state of a link path, through the storage kit. The
// content of a symbolic link comes from std::filesystem, as the kits have no
// call that reads it.
#include "LinkCheck.h"

#include <Entry.h>
#include <LinuxAdditions.h>
#include <fs_info.h>

#include <filesystem>
#include <string.h>
#include <system_error>

LinkCheck::LinkCheck(const Rule& rule)
	: fState(kNoPath)
{
	int32 cookie = 0;
	int32 device;
	while ((device = next_dev(&cookie)) >= 0) {
		fs_info info;
		// The agent compares the name exactly and skips volumes without flags.
		if (fs_stat_dev(device, &info) != B_OK || info.flags == 0
			|| strcmp(info.volume_name, rule.volume.c_str()) != 0)
			continue;
		char mountPoint[4096];
		if (fs_mount_point(device, mountPoint, sizeof(mountPoint)) == B_OK)
			fMountPoints.push_back(mountPoint);
		else
			fMountPoints.push_back("(an unknown place)");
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
