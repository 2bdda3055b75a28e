// Adding this program to the user's boot script, and the backup of the script
// into the freedesktop Trash that comes first.
#include "TW_bootscript.h"

#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <FindDirectory.h>
#include <LinuxAdditions.h>
#include <Path.h>

#include <ctime>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char* const kBootScriptName = "UserBootscript";
const char* const kBackupName = "UserBootscript (before Tarnwick)";

// A path as the Path= line of a .trashinfo file wants it: percent-encoded,
// with the slashes kept.
BString trash_info_path(const char* path)
{
	static const char kHex[] = "0123456789ABCDEF";
	BString encoded;
	for (const unsigned char* c = reinterpret_cast<const unsigned char*>(path); *c != '\0';
		c++) {
		bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z')
			|| (*c >= '0' && *c <= '9') || strchr("-._~/", *c) != nullptr;
		if (plain) {
			encoded += static_cast<char>(*c);
		} else {
			encoded += '%';
			encoded += kHex[*c >> 4];
			encoded += kHex[*c & 0xF];
		}
	}
	return encoded;
}

// The .trashinfo text for a file taken from originalPath now.
BString trash_info(const char* originalPath)
{
	char date[32];
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);

	BString info("[Trash Info]\nPath=");
	info += trash_info_path(originalPath);
	info += "\nDeletionDate=";
	info += date;
	info += "\n";
	return info;
}

// Picks a name in the Trash that no file there has, the way the freedesktop
// Trash does: the name is ours once its .trashinfo was created exclusively,
// so two programs putting files in at once never pick the same one. The
// names are kBackupName, then kBackupName followed by " 2", " 3" and so on.
// Sets backup to the path the copy goes to and info to the .trashinfo, which
// already records where the copy comes from.
status_t reserve_trash_name(const BPath& trashFiles, const char* originalPath, BPath* backup,
	BPath* info)
{
	BPath trash;
	status_t status = trashFiles.GetParent(&trash);
	if (status != B_OK)
		return status;
	BPath infoDirectory(trash.Path(), "info");
	status = create_directory(infoDirectory.Path(), 0700);
	if (status != B_OK)
		return status;

	BString text = trash_info(originalPath);
	for (int32 number = 1; number <= 10000; number++) {
		BString name(kBackupName);
		if (number > 1) {
			char suffix[16];
			snprintf(suffix, sizeof(suffix), " %d", static_cast<int>(number));
			name += suffix;
		}
		BString leaf(name);
		leaf += ".trashinfo";
		BPath infoPath(infoDirectory.Path(), leaf.String());
		BPath filePath(trashFiles.Path(), name.String());
		BFile file(infoPath.Path(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
		status = file.InitCheck();
		if (status == B_FILE_EXISTS)
			continue;
		if (status != B_OK)
			return status;
		// A file left in the Trash without its .trashinfo keeps its name too.
		if (BEntry(filePath.Path()).Exists()) {
			file.Unset();
			BEntry(infoPath.Path()).Remove();
			continue;
		}
		if (file.Write(text.String(), text.Length()) != text.Length()) {
			file.Unset();
			BEntry(infoPath.Path()).Remove();
			return B_IO_ERROR;
		}
		*backup = filePath;
		*info = infoPath;
		return B_OK;
	}
	return B_NAME_IN_USE;
}

// Makes an empty boot script: a shell script (the login hook runs it with
// sh), the user's alone like its directory, since it runs with the user's
// rights at every login: new files get mode 0600. A script that appeared
// meanwhile is left as it is; made says whether this call made it.
status_t make_boot_script(const BPath& directory, const BPath& script, bool* made)
{
	*made = false;
	status_t status = create_directory(directory.Path(), 0700);
	if (status != B_OK)
		return status;
	BFile file(script.Path(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
	status = file.InitCheck();
	if (status == B_FILE_EXISTS)
		return B_OK;
	if (status != B_OK)
		return status;
	static const char kFirstLine[] = "#!/bin/sh\n";
	*made = true;
	if (file.Write(kFirstLine, strlen(kFirstLine)) != static_cast<ssize_t>(strlen(kFirstLine)))
		return B_IO_ERROR;
	return B_OK;
}

} // namespace

void MakeShellSafe(BString* text)
{
	for (int32 i = 0; i < text->Length(); i++) {
		if (strchr("\\\"$`", text->ByteAt(i)) != nullptr) {
			text->Insert("\\", i);
			// Past the character just escaped.
			i++;
		}
	}
	text->Prepend("\"");
	text->Append("\"");
}

status_t BackUpToTrash(const char* path)
{
	BPath trashFiles;
	BPath copyattr;
	BPath backup;
	BPath trashInfo;
	status_t status = find_directory(B_TRASH_DIRECTORY, &trashFiles, true);
	if (status == B_OK)
		status = find_platform_tool("copyattr", &copyattr);
	if (status == B_OK)
		status = reserve_trash_name(trashFiles, path, &backup, &trashInfo);
	if (status != B_OK)
		return status;

	BString tool(copyattr.Path());
	BString from(path);
	BString to(backup.Path());
	MakeShellSafe(&tool);
	MakeShellSafe(&from);
	MakeShellSafe(&to);
	BString command(tool);
	command += " -d -r ";
	command += from;
	command += " ";
	command += to;
	// What counts is whether the copy stands in the Trash, whatever the
	// command's status says; a name without a copy is given back.
	[[maybe_unused]] int result = system(command.String());
	if (!BEntry(backup.Path()).Exists()) {
		BEntry(trashInfo.Path()).Remove();
		return B_ERROR;
	}
	return B_OK;
}

status_t AddProgramToBootScript(const char* programPath)
{
	BString line(programPath);
	MakeShellSafe(&line);
	line.Prepend("\n");
	line += " -background\n";

	BPath bootDirectory;
	status_t status = find_directory(B_USER_BOOT_DIRECTORY, &bootDirectory);
	if (status != B_OK) {
		fprintf(stderr, "Tarnwick: could not find the boot script's directory: %s\n",
			strerror(status));
		return status;
	}
	BPath script(bootDirectory.Path(), kBootScriptName);

	// Nothing makes the boot script until someone adds a line to it, so on a
	// fresh account the first press makes it.
	bool made = false;
	if (!BEntry(script.Path()).Exists()) {
		status = make_boot_script(bootDirectory, script, &made);
		if (status != B_OK) {
			fprintf(stderr, "Tarnwick: could not make the boot script %s: %s\n", script.Path(),
				strerror(status));
			return status;
		}
	}

	// Every press keeps a copy of the script as it is now, under a name of
	// its own, so no earlier copy is ever replaced; a script made just now
	// holds nothing to keep.
	status = made ? B_OK : BackUpToTrash(script.Path());
	if (status == B_ERROR) {
		fprintf(stderr, "Tarnwick: could not back up %s to the Trash\n", script.Path());
	} else if (status != B_OK) {
		fprintf(stderr, "Tarnwick: could not back up %s to the Trash: %s\n", script.Path(),
			strerror(status));
	}

	BFile file(script.Path(), B_READ_WRITE);
	status = file.InitCheck();
	if (status == B_OK) {
		file.Seek(0, SEEK_END);
		ssize_t written = file.Write(line.String(), line.Length());
		if (written < 0)
			status = static_cast<status_t>(written);
		else if (written != line.Length())
			status = B_IO_ERROR;
	}
	if (status != B_OK) {
		fprintf(stderr, "Tarnwick: could not add the line to %s: %s\n", script.Path(),
			strerror(status));
	}
	return status;
}
