// The settings file "Halvorn.Tarnwick" in the common settings directory: one
// flattened message holding the rules and the editor's last window frame and
// scroll position. The agent reads and watches it; the editor reads it when
// its window is built and writes it on every save.
#ifndef TW_SETTINGS_H
#define TW_SETTINGS_H

#include <File.h>
#include <Handler.h>
#include <Message.h>
#include <Path.h>

// The file's leaf name and its full path.
extern const char* const kSettingsName;
status_t SettingsPath(BPath* path);

// Opens the file read-only and unflattens it into into, replacing what it
// held. When the file cannot be opened, into keeps its content. With file, the
// opened file is handed back for WatchSettings.
status_t LoadSettings(BMessage* into, BFile* file = nullptr);

// Writes the message as the new settings file in one step: a temporary file
// in the same directory is written, flushed to disk and renamed over the old
// one, so a full disk or a crash leaves the previous rules intact. A missing
// settings directory is made with mode 0700. A settings file that is a
// symbolic link (a dotfile setup) is written where the link points.
status_t SaveSettings(const BMessage& message);

// Sends target a B_STAT_CHANGED for every change of the opened file, and
// B_ENTRY_CREATED/B_ENTRY_MOVED/B_ENTRY_REMOVED for names in the settings
// directory, so that a file that appears or is replaced can be followed.
// Makes the settings directory (0700) when it is missing. The file may be
// unset: then only the directory is watched.
status_t WatchSettings(const BFile& file, const BHandler* target);

// Whether a directory notification is about the settings file: an entry by
// its name appeared in the settings directory.
bool IsSettingsEntry(const BMessage* message);

#endif
