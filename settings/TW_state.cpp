// Writing and reading the file of the links the managing agent holds.
#include "TW_state.h"

#include "TW_settings.h"

#include <DataIO.h>
#include <Directory.h>
#include <Entry.h>
#include <File.h>

const char* const kStateName = "Halvorn.Tarnwick.state";

namespace {

// Only the manager writes the file, so one fixed name for the temporary file
// is enough.
const char* const kStateTemporary = ".Halvorn.Tarnwick.state.new";
const size_t kStateLimit = 4 * 1024 * 1024;

} // namespace

BInstanceLock* NewManagerLock()
{
	// The settings directory is never made for the lock: a directory the
	// user moved away stays away, and the lock is taken once one is there.
	BPath lockPath;
	ManagerLockPath(&lockPath);
	return new BInstanceLock(lockPath.Path());
}

status_t ManagerRunning(bool* running)
{
	BPath lockPath;
	status_t status = ManagerLockPath(&lockPath);
	if (status != B_OK)
		return status;
	return BInstanceLock::IsLockedAt(lockPath.Path(), running);
}

status_t StatePath(BPath* path)
{
	return SettingsDirectoryPath(kStateName, path);
}

status_t SaveState(const BMessage& state)
{
	BPath path;
	BPath directory;
	status_t status = StatePath(&path);
	if (status == B_OK)
		status = path.GetParent(&directory);
	if (status != B_OK)
		return status;
	// Published only into a settings directory that is there: one moved away
	// is not made again behind the user's back (B_ENTRY_NOT_FOUND; the caller
	// publishes again once it is back).
	BPath temporary(directory.Path(), kStateTemporary);

	// Not flushed to disk: the file is worth nothing after a crash, which
	// also ends the agent and frees its lock. The rename alone makes sure a
	// reader never sees half a file.
	// A temporary file left by a killed agent goes first, so that the file
	// is always made afresh with mode 0600.
	BEntry(temporary.Path()).Remove();
	BFile file(temporary.Path(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
	status = file.InitCheck();
	// Written by root for a user's settings, the file is the user's, as the
	// rules file and the lock are: the directory's owner and group.
	uid_t createdOwner, owner;
	gid_t createdGroup, group;
	BEntry parent(directory.Path());
	if (status == B_OK && file.GetOwner(&createdOwner) == B_OK && createdOwner == 0
		&& file.GetGroup(&createdGroup) == B_OK && parent.GetOwner(&owner) == B_OK
		&& parent.GetGroup(&group) == B_OK) {
		if (owner != createdOwner)
			file.SetOwner(owner);
		if (group != createdGroup)
			file.SetGroup(group);
	}
	if (status == B_OK)
		status = state.Flatten(&file);
	file.Unset();
	BEntry written(temporary.Path());
	if (status == B_OK)
		status = written.Rename(path.Path(), true);
	if (status != B_OK)
		written.Remove();
	return status;
}

status_t LoadState(BMessage* state)
{
	BPath path;
	status_t status = StatePath(&path);
	if (status != B_OK)
		return status;
	BFile file(path.Path(), B_READ_ONLY);
	if (file.InitCheck() != B_OK)
		return file.InitCheck();
	// A few hundred bytes per link: read whole, up to a bound that no real
	// file comes near, and unflattened from memory.
	BMallocIO contents;
	char buffer[8 * 1024];
	ssize_t count;
	while ((count = file.Read(buffer, sizeof(buffer))) > 0) {
		if (contents.BufferLength() + static_cast<size_t>(count) > kStateLimit)
			return B_BAD_DATA;
		contents.Write(buffer, count);
	}
	if (count < 0)
		return static_cast<status_t>(count);
	contents.Seek(0, SEEK_SET);
	return state->Unflatten(&contents);
}

status_t RemoveState()
{
	BPath path;
	status_t status = StatePath(&path);
	if (status != B_OK)
		return status;
	status = BEntry(path.Path()).Remove();
	return status == B_ENTRY_NOT_FOUND ? B_OK : status;
}
