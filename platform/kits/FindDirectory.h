// Where the standard directories are. On Linux they follow the XDG base
// directory conventions, so everything is per user.
#ifndef TW_FIND_DIRECTORY_H
#define TW_FIND_DIRECTORY_H

#include "SupportDefs.h"

class BPath;
class BVolume;

typedef enum {
	B_TRASH_DIRECTORY = 1,               // $XDG_DATA_HOME/Trash/files
	B_COMMON_SETTINGS_DIRECTORY = 2010,  // $XDG_CONFIG_HOME
	B_USER_DIRECTORY = 3000,             // $HOME
	B_USER_CONFIG_DIRECTORY = 3001,      // $XDG_CONFIG_HOME
	B_USER_BOOT_DIRECTORY = 3003,        // $XDG_CONFIG_HOME/boot
	B_USER_SETTINGS_DIRECTORY = 3006,    // $XDG_CONFIG_HOME
	B_USER_DATA_DIRECTORY = 3100         // $XDG_DATA_HOME
} directory_which;

// $XDG_CONFIG_HOME and $XDG_DATA_HOME count only when absolute; otherwise they
// are $HOME/.config and $HOME/.local/share. With create, missing directories
// are made with mode 0700.
status_t find_directory(directory_which which, BPath* path, bool create = false,
	BVolume* volume = nullptr);

#endif
