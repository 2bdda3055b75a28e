// find_directory on the XDG base directories.
#include "FindDirectory.h"

#include "Directory.h"
#include "Path.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// An absolute HOME wins over the password entry of the real user id; an empty string tells callers
// that neither gave an absolute path.
std::string home_directory()
{
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/')
		return home;
	struct passwd* entry = getpwuid(getuid());
	if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
		return entry->pw_dir;
	return "";
}

// An XDG variable counts only when it holds an absolute path.
std::string xdg_directory(const char* variable, const char* fallback)
{
	const char* value = getenv(variable);
	if (value != nullptr && value[0] == '/')
		return value;
	std::string home = home_directory();
	if (home.empty())
		return "";
	// With HOME=/home/user and fallback ".config" this gives "/home/user/.config".
	return home + "/" + fallback;
}

} // namespace

// The caller's path stays untouched on every error return before the final SetTo.
status_t find_directory(directory_which which, BPath* path, bool create, BVolume* volume)
{
	if (path == nullptr)
		return B_BAD_VALUE;
	std::string result;
	switch (which) {
		case B_COMMON_SETTINGS_DIRECTORY:
		case B_USER_CONFIG_DIRECTORY:
		case B_USER_SETTINGS_DIRECTORY:
			result = xdg_directory("XDG_CONFIG_HOME", ".config");
			break;
		case B_USER_BOOT_DIRECTORY:
			result = xdg_directory("XDG_CONFIG_HOME", ".config");
			// Appending to an empty result would give "/boot", a path at the root that passes the
			// empty check below.
			if (!result.empty())
				result += "/boot";
			break;
		case B_USER_DATA_DIRECTORY:
			result = xdg_directory("XDG_DATA_HOME", ".local/share");
			break;
		case B_TRASH_DIRECTORY:
			result = xdg_directory("XDG_DATA_HOME", ".local/share");
			// An empty base has to stay empty here too, so that it ends as B_ENTRY_NOT_FOUND.
			if (!result.empty())
				result += "/Trash/files";
			break;
		case B_USER_DIRECTORY:
			result = home_directory();
			break;
		default:
			return B_UNSUPPORTED;
	}
	if (result.empty())
		return B_ENTRY_NOT_FOUND;
	if (create) {
		// Mode 0700 leaves access to the owner alone.
		status_t status = create_directory(result.c_str(), 0700);
		if (status != B_OK)
			return status;
	}
	return path->SetTo(result.c_str());
}
