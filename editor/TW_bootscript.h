// The user's boot script, which the login hook runs at every login: the line
// that starts this program in background mode is added to it, after a backup
// of the script as it was into the freedesktop Trash.
#ifndef TW_BOOTSCRIPT_H
#define TW_BOOTSCRIPT_H

#include <String.h>
#include <SupportDefs.h>

// Makes text one shell word: in double quotes, with each backslash, double
// quote, dollar sign and backquote escaped.
void MakeShellSafe(BString* text);

// Puts a copy of the file at path (its data, attributes, permissions and
// times, by the platform's copyattr) into the user's Trash, under a name no
// earlier backup has, with the .trashinfo that says where it came from.
// Returns B_OK when the copy stands in the Trash; B_ERROR when the copy tool
// ran but left no copy (its name is given back); otherwise why no copy was
// tried.
status_t BackUpToTrash(const char* path);

// Adds to the user's boot script a line that starts the program at
// programPath in background mode. The script is backed up to the Trash
// first (BackUpToTrash); a backup that fails does not stop the line, which
// only adds to the script. A user without a boot script gets one (a
// #!/bin/sh line, mode 0600, in a directory of mode 0700), and no backup of
// it, since there was nothing to keep. Every failure is
// reported on standard error. Returns B_OK when the line was added, otherwise
// the status that kept it out.
status_t AddProgramToBootScript(const char* programPath);

#endif
