// Reading, writing and watching the settings file.
#include "TW_settings.h"

#include <DataIO.h>
#include <Directory.h>
#include <Entry.h>
#include <FindDirectory.h>
#include <LinuxAdditions.h>
#include <NodeMonitor.h>
#include <OS.h>

#include <stdio.h>
#include <string.h>

const char* const kSettingsName = "Halvorn.Tarnwick";
const off_t kMaxSettingsSize = 16 * 1024 * 1024;

namespace {

const char* const kManagerLockName = "Halvorn.Tarnwick.links.lock";
const char* const kWriterLockName = "Halvorn.Tarnwick.lock";

status_t settings_directory(BPath* directory)
{
	return find_directory(B_COMMON_SETTINGS_DIRECTORY, directory);
}

// The opened settings file as a stream for Unflatten, read in pieces of
// 8 KiB: straight from the file, every length and value is a read call of its
// own, nine thousand of them for a thousand rules. (A larger piece on the
// stack would stay resident for the life of the process.) Nothing beyond
// kMaxSettingsSize is handed out, should the file grow while it is read, and
// the reader stops at the first damage, a wrong magic among it, so the rest
// of a file that is no settings file is never read.
class SettingsStream : public BDataIO {
public:
	explicit SettingsStream(BFile* file) : fFile(file) {}

	ssize_t Read(void* buffer, size_t size) override
	{
		if (fAt == fEnd) {
			off_t left = kMaxSettingsSize - fTotal;
			if (left <= 0)
				return 0;
			size_t piece = left < static_cast<off_t>(sizeof(fPiece))
				? static_cast<size_t>(left) : sizeof(fPiece);
			ssize_t count = fFile->Read(fPiece, piece);
			// A read error ends the file there; the message keeps what was
			// read before it.
			if (count <= 0)
				return 0;
			fAt = 0;
			fEnd = static_cast<size_t>(count);
			fTotal += count;
		}
		size_t count = fEnd - fAt < size ? fEnd - fAt : size;
		memcpy(buffer, fPiece + fAt, count);
		fAt += count;
		return static_cast<ssize_t>(count);
	}

	ssize_t Write(const void*, size_t) override { return B_NOT_ALLOWED; }

private:
	BFile* fFile;
	char fPiece[8 * 1024];
	size_t fAt = 0;
	size_t fEnd = 0;
	off_t fTotal = 0;
};

// The temporary files of a save are ".Halvorn.Tarnwick.<thread>.<attempt>.tmp".
bool is_temporary_name(const char* name)
{
	size_t prefix = strlen(kSettingsName) + 1;
	if (name[0] != '.' || strncmp(name + 1, kSettingsName, prefix - 1) != 0
		|| name[prefix] != '.')
		return false;
	const char* at = name + prefix + 1;
	for (int part = 0; part < 2; part++) {
		const char* digits = at;
		while (*at >= '0' && *at <= '9')
			at++;
		if (at == digits || *at != '.')
			return false;
		at++;
	}
	return strcmp(at, "tmp") == 0;
}

// Under the writers' lock no other save is under way: a temporary file of
// ours left in the directory is one that a killed save left behind, with a
// copy of the rules in it.
void remove_stale_temporaries(const BPath& directory)
{
	BDirectory listing(directory.Path());
	BEntry entry;
	while (listing.GetNextEntry(&entry) == B_OK) {
		char name[B_FILE_NAME_LENGTH];
		if (entry.GetName(name) == B_OK && is_temporary_name(name) && entry.IsFile())
			entry.Remove();
	}
}

// The writers' lock as this thread holds it: a save inside a command that
// holds the lock takes it again at once.
thread_local BInstanceLock* sWriterLock = nullptr;
thread_local int32 sWriterLockDepth = 0;

} // namespace

status_t SettingsDirectoryPath(const char* name, BPath* path)
{
	BPath directory;
	status_t status = settings_directory(&directory);
	if (status != B_OK)
		return status;
	return path->SetTo(directory.Path(), name);
}

status_t SettingsPath(BPath* path)
{
	return SettingsDirectoryPath(kSettingsName, path);
}

status_t ManagerLockPath(BPath* path)
{
	return SettingsDirectoryPath(kManagerLockName, path);
}

status_t LoadSettings(BMessage* into, BFile* file)
{
	BPath path;
	status_t status = SettingsPath(&path);
	if (status != B_OK)
		return status;
	BFile local;
	BFile* opened = file != nullptr ? file : &local;
	// Only a regular file opens: a device, a pipe or a directory in its place
	// is refused as a file that cannot be opened.
	status = opened->SetTo(path.Path(), B_READ_ONLY);
	if (status != B_OK)
		return status;
	off_t size;
	status = opened->GetSize(&size);
	if (status == B_OK && size > kMaxSettingsSize)
		status = B_FILE_TOO_LARGE;
	if (status != B_OK) {
		opened->Unset();
		return status;
	}

	SettingsStream stream(opened);
	status = into->Unflatten(&stream);
	opened->Seek(0, SEEK_SET);
	return status;
}

SettingsWriteLock::SettingsWriteLock()
{
	if (sWriterLockDepth > 0) {
		sWriterLockDepth++;
		fStatus = B_OK;
		return;
	}
	BPath directory;
	fStatus = settings_directory(&directory);
	if (fStatus == B_OK)
		fStatus = create_directory(directory.Path(), 0700);
	BPath path;
	if (fStatus == B_OK)
		fStatus = path.SetTo(directory.Path(), kWriterLockName);
	if (fStatus != B_OK)
		return;
	BInstanceLock* lock = new BInstanceLock(path.Path());
	fStatus = lock->Acquire();
	if (fStatus != B_OK) {
		delete lock;
		return;
	}
	sWriterLock = lock;
	sWriterLockDepth = 1;
}

SettingsWriteLock::~SettingsWriteLock()
{
	if (fStatus != B_OK || --sWriterLockDepth > 0)
		return;
	sWriterLock->Release();
	delete sWriterLock;
	sWriterLock = nullptr;
}

status_t SaveSettings(const BMessage& message)
{
	// What the reader would refuse is never written: a file over the limit
	// would leave every reader, this writer among them, without the rules.
	BMallocIO flattened;
	status_t flattenStatus = message.Flatten(&flattened);
	if (flattenStatus != B_OK)
		return flattenStatus;
	if (flattened.BufferLength() > static_cast<size_t>(kMaxSettingsSize))
		return B_FILE_TOO_LARGE;
	// The reader's own check of what would be written (its caps on names,
	// counts and lengths), so that no writer can make a file it refuses.
	BMessage readBack;
	flattened.Seek(0, SEEK_SET);
	if (readBack.Unflatten(&flattened) != B_OK)
		return B_BAD_VALUE;

	SettingsWriteLock lock;
	status_t status = lock.InitCheck();
	if (status != B_OK)
		return status;
	BPath path;
	status = SettingsPath(&path);
	if (status != B_OK)
		return status;

	// Through links to the name the last one gives, which need not exist yet:
	// the file there is replaced, never a link.
	BEntry settings(path.Path(), true);
	status = settings.InitCheck();
	if (status != B_OK)
		return status;
	// Still a link after following: the links loop, or the last one names a
	// directory that does not exist, so no file can be made where they lead.
	if (settings.IsSymLink())
		return B_ENTRY_NOT_FOUND;
	bool exists = settings.Exists();
	if (exists && !settings.IsFile())
		return settings.IsDirectory() ? B_IS_A_DIRECTORY : B_BAD_VALUE;
	uid_t owner = 0;
	gid_t group = 0;
	bool haveOwner = exists && settings.GetOwner(&owner) == B_OK
		&& settings.GetGroup(&group) == B_OK;
	BPath target;
	BPath directory;
	status = settings.GetPath(&target);
	if (status == B_OK)
		status = target.GetParent(&directory);
	if (status != B_OK)
		return status;
	remove_stale_temporaries(directory);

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

	// Root saving a user's rules leaves them the user's: the old file's owner
	// and group, or for a new file those of its directory. Failing that (a
	// group this user is not in), the file is the writer's.
	uid_t createdOwner;
	gid_t createdGroup;
	if (file.GetOwner(&createdOwner) == B_OK && file.GetGroup(&createdGroup) == B_OK) {
		if (!haveOwner && createdOwner == 0) {
			BEntry parent(directory.Path());
			haveOwner = parent.GetOwner(&owner) == B_OK && parent.GetGroup(&group) == B_OK;
		}
		if (haveOwner && owner != createdOwner)
			file.SetOwner(owner);
		if (haveOwner && group != createdGroup)
			file.SetGroup(group);
	}

	ssize_t wrote = file.Write(flattened.Buffer(), flattened.BufferLength());
	status = wrote < 0 ? static_cast<status_t>(wrote)
		: static_cast<size_t>(wrote) != flattened.BufferLength() ? B_IO_ERROR : B_OK;
	if (status == B_OK)
		status = file.Sync();
	file.Unset();
	BEntry written(temporary.String());
	if (status == B_OK)
		status = written.Rename(target.Path(), true);
	if (status != B_OK) {
		written.Remove();
		return status;
	}
	// The rename itself is made durable with the directory.
	BDirectory(directory.Path()).Sync();
	return B_OK;
}

SettingsWatch::SettingsWatch(const BHandler* target)
	: fTarget(target)
{
}

status_t SettingsWatch::Start()
{
	BPath directory;
	status_t status = settings_directory(&directory);
	if (status != B_OK)
		return status;
	// A settings directory that is missing is followed by its name, never
	// made: the user may have moved it away on purpose.
	Follow();
	return fPlaceCount > 0 ? B_OK : B_ENTRY_NOT_FOUND;
}

void SettingsWatch::Follow()
{
	Place places[3];
	int32 count = 0;
	auto add_place = [&](const char* directoryPath, const char* name) {
		BDirectory directory(directoryPath);
		node_ref node;
		if (count < 3 && directory.GetNodeRef(&node) == B_OK) {
			places[count].directory = node;
			places[count].name = name;
			count++;
		}
	};

	BPath path;
	BPath directory;
	BPath above;
	bool haveFile = false;
	node_ref file;
	if (SettingsPath(&path) == B_OK && path.GetParent(&directory) == B_OK) {
		// The settings directory by its name, so that one put in its place is
		// followed; then the file by its name.
		if (directory.GetParent(&above) == B_OK)
			add_place(above.Path(), directory.Leaf());
		add_place(directory.Path(), kSettingsName);

		// Where links in the file's place lead: that name is followed too,
		// unless what stands there is no file to follow (a device).
		BEntry resolved(path.Path(), true);
		BPath resolvedPath;
		BPath resolvedDirectory;
		if (resolved.InitCheck() == B_OK && resolved.GetPath(&resolvedPath) == B_OK
			&& strcmp(resolvedPath.Path(), path.Path()) != 0
			&& (!resolved.Exists() || resolved.IsFile())
			&& resolvedPath.GetParent(&resolvedDirectory) == B_OK)
			add_place(resolvedDirectory.Path(), resolvedPath.Leaf());
		haveFile = resolved.InitCheck() == B_OK && resolved.IsFile()
			&& resolved.GetNodeRef(&file) == B_OK;
	}

	// Directories no longer needed are let go, new ones watched; one that is
	// two places at once (a link beside its file) is watched once.
	for (int32 i = 0; i < fPlaceCount; i++) {
		bool kept = false;
		for (int32 k = 0; k < count; k++)
			kept = kept || places[k].directory == fPlaces[i].directory;
		bool stopped = false;
		for (int32 k = 0; k < i; k++)
			stopped = stopped || fPlaces[k].directory == fPlaces[i].directory;
		if (!kept && !stopped)
			watch_node(&fPlaces[i].directory, B_STOP_WATCHING, fTarget);
	}
	for (int32 k = 0; k < count; k++) {
		bool watched = false;
		for (int32 i = 0; i < fPlaceCount; i++)
			watched = watched || fPlaces[i].directory == places[k].directory;
		if (!watched)
			watch_node(&places[k].directory, B_WATCH_DIRECTORY, fTarget);
	}
	for (int32 k = 0; k < count; k++)
		fPlaces[k] = places[k];
	fPlaceCount = count;

	if (fHaveFile && (!haveFile || !(file == fFile)))
		watch_node(&fFile, B_STOP_WATCHING, fTarget);
	if (haveFile && (!fHaveFile || !(file == fFile)))
		watch_node(&file, B_WATCH_STAT, fTarget);
	fHaveFile = haveFile;
	fFile = file;
}

bool SettingsWatch::Follows(const BFile& file) const
{
	node_ref node;
	if (file.GetNodeRef(&node) != B_OK)
		return !fHaveFile;
	return fHaveFile && node == fFile;
}

bool SettingsWatch::IsPlace(const BMessage* message) const
{
	int32 opcode;
	const char* name;
	if (message->FindInt32("opcode", &opcode) != B_OK
		|| message->FindString("name", &name) != B_OK)
		return false;
	// A message that does not say which directory it is about is taken by
	// its name alone.
	int32 device;
	const void* data;
	ssize_t size;
	bool known = message->FindInt32("device", &device) == B_OK
		&& message->FindData(opcode == B_ENTRY_MOVED ? "to directory" : "directory",
			B_INT64_TYPE, 0, &data, &size) == B_OK
		&& size == sizeof(int64);
	int64 directory = 0;
	if (known)
		memcpy(&directory, data, sizeof(directory));
	for (int32 i = 0; i < fPlaceCount; i++) {
		const Place& place = fPlaces[i];
		if ((!known || (place.directory.device == device
				&& static_cast<int64>(place.directory.node) == directory))
			&& strcmp(place.name.String(), name) == 0)
			return true;
	}
	return false;
}

bool SettingsWatch::Changed(const BMessage* message)
{
	int32 opcode;
	if (message->FindInt32("opcode", &opcode) != B_OK)
		return false;
	bool statOfFile = false;
	if (opcode == B_STAT_CHANGED) {
		// One that does not say which node changed counts as the file's.
		int32 device;
		const void* data;
		ssize_t size;
		int64 node;
		if (message->FindInt32("device", &device) != B_OK
			|| message->FindData("node", B_INT64_TYPE, 0, &data, &size) != B_OK
			|| size != sizeof(node)) {
			statOfFile = true;
		} else {
			memcpy(&node, data, sizeof(node));
			statOfFile = fHaveFile && fFile.device == device
				&& static_cast<int64>(fFile.node) == node;
		}
		// A file followed before and replaced since: its directory's
		// notification tells of the replacement.
		if (!statOfFile)
			return false;
	} else if (opcode == B_ENTRY_CREATED || opcode == B_ENTRY_MOVED
		|| opcode == B_ENTRY_REMOVED) {
		if (!IsPlace(message))
			return false;
	} else {
		return false;
	}

	// Another file in its place, or none any more (deleted, moved away, a
	// link repointed or removed), is one change; the same file is a change
	// only when its own data or state changed.
	bool hadFile = fHaveFile;
	node_ref before = fFile;
	Follow();
	if (hadFile != fHaveFile || (fHaveFile && !(before == fFile)))
		return true;
	return statOfFile && fHaveFile;
}

status_t KeepDamagedCopy(BFile* damaged, BPath* kept)
{
	BPath settingsPath;
	BPath directory;
	status_t status = SettingsPath(&settingsPath);
	if (status == B_OK)
		status = settingsPath.GetParent(&directory);

	// The first free name of Halvorn.Tarnwick.damaged, .damaged.2, ...; a
	// copy kept earlier is never replaced.
	BFile copy;
	for (int32 number = 1; status == B_OK; number++) {
		BString leaf(kSettingsName);
		leaf += ".damaged";
		if (number > 1) {
			char suffix[16];
			snprintf(suffix, sizeof(suffix), ".%d", static_cast<int>(number));
			leaf += suffix;
		}
		kept->SetTo(directory.Path(), leaf.String());
		status = copy.SetTo(kept->Path(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
		if (status != B_FILE_EXISTS)
			break;
		status = number < 10000 ? B_OK : B_NAME_IN_USE;
	}
	bool made = status == B_OK;

	// The copy is taken from the file as it was opened, not from the name,
	// which another writer may have replaced since.
	if (status == B_OK && damaged->Seek(0, SEEK_SET) != 0)
		status = B_IO_ERROR;
	char buffer[8 * 1024];
	while (status == B_OK) {
		ssize_t count = damaged->Read(buffer, sizeof(buffer));
		if (count == 0)
			break;
		if (count < 0) {
			status = static_cast<status_t>(count);
			break;
		}
		ssize_t written = copy.Write(buffer, count);
		if (written != count)
			status = written < 0 ? static_cast<status_t>(written) : B_IO_ERROR;
	}
	if (status == B_OK)
		status = copy.Sync();
	copy.Unset();
	if (status != B_OK && made)
		BEntry(kept->Path()).Remove();
	return status;
}
