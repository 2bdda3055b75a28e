// Writing and reading the file of the links the managing agent holds.
#include "TW_state.h"

#include "TW_settings.h"

#include <DataIO.h>
#include <Directory.h>
#include <Entry.h>
#include <File.h>

const char* const kStateName = "Halvorn.Tarnwick.state";

namespace {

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

status_t LoadState(BMessage* state)
{
	BPath path;
	status_t status = StatePath(&path);
	if (status != B_OK)
		return status;
	BFile file(path.Path(), B_READ_ONLY);
	if (file.InitCheck() != B_OK)
		return file.InitCheck();
	// Released when the file is closed, on every way out.
	status = file.LockData(false);
	if (status != B_OK)
		return status;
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
	// An agent makes its file empty and writes it under the lock, which a
	// reader may have taken first: an empty file is one not written yet,
	// whose agent holds nothing so far. Every written file holds a message.
	if (contents.BufferLength() == 0)
		return B_ENTRY_NOT_FOUND;
	contents.Seek(0, SEEK_SET);
	return state->Unflatten(&contents);
}

status_t StateWriter::Save(const BMessage& state)
{
	BPath path;
	status_t status = StatePath(&path);
	if (status != B_OK)
		return status;
	// Flattened in memory first: one write, and none of what a reader would
	// refuse.
	BMallocIO data;
	status = state.Flatten(&data);
	if (status != B_OK)
		return status;
	if (data.BufferLength() > kStateLimit)
		return B_BAD_DATA;

	// Kept open since the last save: written again while the name still
	// leads to that very file and to nothing else, found with one look at
	// the name. Anything else (the name gone, replaced, a link put there, a
	// second name given to the file) takes the way below, which makes the
	// file again where needed.
	off_t size;
	if (fPath == path.Path() && fFile.IsOnlyNameOf(path.Path(), &size))
		return Write(data, size);
	fFile.Unset();
	fPath = "";

	// A file of a killed agent is rewritten as it stands. The name is the
	// agent's own: a symbolic link put there, or a file that has another name
	// too (a hard link), would lead the rewrite into a file of the user's.
	// Such a name is taken back, and the file made afresh where nothing can
	// stand meanwhile (made only when the name is free, never through a link).
	BEntry entry(path.Path());
	uint32 mode = B_READ_WRITE | B_CREATE_FILE;
	uint32 names = 0;
	if (entry.IsSymLink()
		|| (entry.IsFile() && entry.CountLinks(&names) == B_OK && names > 1)) {
		status = entry.Remove();
		if (status != B_OK)
			return status;
		mode |= B_FAIL_IF_EXISTS;
		fChecked = "";
	}
	BFile& file = fFile;
	status = file.SetTo(path.Path(), mode);
	if (status != B_OK)
		return status;
	// What was opened is still the file at the name, with no other name: a
	// link put there between the look and the open is refused, and the next
	// publish takes the name back.
	if (!file.IsOnlyNameOf(path.Path(), &size)) {
		file.Unset();
		return B_NOT_ALLOWED;
	}
	if (fChecked != path.Path()) {
		// Written by root for a user's settings, the file is the user's, as
		// the rules file and the lock are: the directory's owner and group.
		BPath directory;
		uid_t madeOwner, owner;
		gid_t madeGroup, group;
		if (path.GetParent(&directory) == B_OK && file.GetOwner(&madeOwner) == B_OK
			&& madeOwner == 0 && file.GetGroup(&madeGroup) == B_OK) {
			BEntry parent(directory.Path());
			if (parent.GetOwner(&owner) == B_OK && parent.GetGroup(&group) == B_OK) {
				if (owner != madeOwner)
					file.SetOwner(owner);
				if (group != madeGroup)
					file.SetGroup(group);
			}
		}
		fChecked = path.Path();
	}
	fPath = path.Path();
	return Write(data, size);
}

status_t StateWriter::Write(const BMallocIO& data, off_t size)
{
	// Not flushed to disk: the file is worth nothing after a crash, which
	// also ends the agent and frees its lock. Readers take the lock shared,
	// so none sees the write half done; a file longer than the new contents
	// is cut to them, a shorter one grows by the write, and either reaches
	// those who watch the file as a write (the file stays open: no close
	// tells them).
	status_t status = fFile.LockData(true);
	if (status != B_OK) {
		fFile.Unset();
		fPath = "";
		return status;
	}
	off_t length = static_cast<off_t>(data.BufferLength());
	ssize_t written = fFile.WriteAt(0, data.Buffer(), data.BufferLength());
	status = written < 0 ? static_cast<status_t>(written) : B_OK;
	if (status == B_OK && size > length)
		status = fFile.SetSize(length);
	fFile.UnlockData();
	if (status != B_OK) {
		// Opened afresh by the next save.
		fFile.Unset();
		fPath = "";
	}
	return status;
}

status_t StateWriter::Remove()
{
	fChecked = "";
	fFile.Unset();
	fPath = "";
	return RemoveState();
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
