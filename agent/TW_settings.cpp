// Reading, writing and watching the settings file.
#include "TW_settings.h"

#include <DataIO.h>
#include <Directory.h>
#include <Entry.h>
#include <FindDirectory.h>
#include <NodeMonitor.h>
#include <OS.h>

#include <stdio.h>
#include <string.h>

const char* const kSettingsName = "Halvorn.Tarnwick";

status_t SettingsPath(BPath* path)
{
	BPath directory;
	status_t status = find_directory(B_COMMON_SETTINGS_DIRECTORY, &directory);
	if (status != B_OK)
		return status;
	return path->SetTo(directory.Path(), kSettingsName);
}

status_t LoadSettings(BMessage* into, BFile* file)
{
	BPath path;
	status_t status = SettingsPath(&path);
	if (status != B_OK)
		return status;
	BFile local;
	BFile* opened = file != nullptr ? file : &local;
	status = opened->SetTo(path.Path(), B_READ_ONLY);
	if (status != B_OK)
		return status;

	// The file is read in pieces of 8 KiB and unflattened from memory:
	// straight from the file, every length and value is a read call of its
	// own, nine thousand of them for a thousand rules. (A larger piece on the
	// stack would stay resident for the life of the process.) A read error
	// ends the file there, and the message keeps what was read before it.
	BMallocIO contents;
	char buffer[8 * 1024];
	ssize_t count;
	while ((count = opened->Read(buffer, sizeof(buffer))) > 0)
		contents.Write(buffer, count);
	contents.Seek(0, SEEK_SET);
	status = into->Unflatten(&contents);
	opened->Seek(0, SEEK_SET);
	return status;
}

status_t SaveSettings(const BMessage& message)
{
	BPath path;
	status_t status = SettingsPath(&path);
	if (status != B_OK)
		return status;
	BPath directory;
	path.GetParent(&directory);
	status = create_directory(directory.Path(), 0700);
	if (status != B_OK)
		return status;

	// Replace what a link names, not the link.
	BEntry settings(path.Path(), true);
	BPath target;
	if (settings.InitCheck() == B_OK && settings.GetPath(&target) == B_OK) {
		path = target;
		path.GetParent(&directory);
	}

	// A name of our own in the same directory, so the rename stays on one
	// filesystem and never meets another writer's temporary file.
	BFile file;
	BString temporary;
	for (int attempt = 0; ; attempt++) {
		char leaf[64];
		snprintf(leaf, sizeof(leaf), ".%s.%d.%d.tmp", kSettingsName, find_thread(nullptr),
			attempt);
		BPath candidate(directory.Path(), leaf);
		status = file.SetTo(candidate.Path(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
		if (status == B_OK) {
			temporary = candidate.Path();
			break;
		}
		if (status != B_FILE_EXISTS || attempt >= 100)
			return status;
	}

	status = message.Flatten(&file);
	if (status == B_OK)
		status = file.Sync();
	file.Unset();
	BEntry written(temporary.String());
	if (status == B_OK)
		status = written.Rename(path.Path(), true);
	if (status != B_OK) {
		written.Remove();
		return status;
	}
	// The rename itself is made durable with the directory.
	BDirectory(directory.Path()).Sync();
	return B_OK;
}

status_t WatchSettings(const BFile& file, const BHandler* target)
{
	BPath path;
	status_t status = SettingsPath(&path);
	if (status != B_OK)
		return status;
	BPath directory;
	path.GetParent(&directory);
	create_directory(directory.Path(), 0700);

	node_ref directoryNode;
	BDirectory settingsDirectory(directory.Path());
	status_t directoryStatus = settingsDirectory.GetNodeRef(&directoryNode);
	if (directoryStatus == B_OK)
		directoryStatus = watch_node(&directoryNode, B_WATCH_DIRECTORY, target);

	node_ref fileNode;
	status = file.GetNodeRef(&fileNode);
	if (status == B_OK)
		status = watch_node(&fileNode, B_WATCH_STAT, target);
	return status != B_OK ? status : directoryStatus;
}

bool IsSettingsEntry(const BMessage* message)
{
	int32 opcode;
	const char* name;
	if (message->FindInt32("opcode", &opcode) != B_OK
		|| (opcode != B_ENTRY_CREATED && opcode != B_ENTRY_MOVED)
		|| message->FindString("name", &name) != B_OK)
		return false;
	return strcmp(name, kSettingsName) == 0;
}
