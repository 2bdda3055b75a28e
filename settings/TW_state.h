// What the managing agent publishes for "tarnwick-rules status": the links it
// holds, in "Halvorn.Tarnwick.state" in the settings directory. The file is
// one flattened message (docs/message-format.md) with code 'held' and, per
// link in the order made, a "vol", "link" and "target" string, a "since"
// int64 (seconds since 1970, UTC) and the fields of BMadeLink::Archive that
// identify the link where it was made, with the volume's "volume uuid",
// "volume fsid" and "volume has fsid" (the filesystem ID names a volume that
// has no UUID; with a UUID it is not asked, 0 and false). For "status" it
// counts only while its
// writer holds the managers' lock; a file left by an agent that was killed
// lists the links the next manager heals.
#ifndef TW_STATE_H
#define TW_STATE_H

#include <DataIO.h>
#include <File.h>
#include <LinuxAdditions.h>
#include <Message.h>
#include <Path.h>
#include <String.h>

// The lock that the one managing instance of the user holds, not yet tried.
// The caller owns it.
BInstanceLock* NewManagerLock();

// Whether an instance holds that lock now, asked without taking it and
// without making anything; none when there is no lock file.
status_t ManagerRunning(bool* running);

extern const char* const kStateName;
enum { kStateCode = 'held' };

status_t StatePath(BPath* path);

// Reads the file under a shared lock of its data, so that a rewrite in place
// (StateWriter) is never seen half done. B_ENTRY_NOT_FOUND when there is no
// file, or only the empty one an agent has made and not yet written;
// B_BAD_DATA for a file that holds no whole state.
status_t LoadState(BMessage* state);

// The managing agent's writer of the file: each Save rewrites it in place
// under an exclusive lock of its data (LoadState takes it shared); those who
// watch the file learn of it from the write itself (B_WATCH_STAT with
// B_WATCH_INTERIM_STAT, since the file is not closed). The file stays open between saves and is written again only
// while its name still leads to it alone; a symbolic link or a second name
// put there is never written through. The settings directory sees no new
// name, rename or removal, so a publish wakes no watch of that directory,
// the agent's own among them. Made once, mode 0600, owned as the settings
// directory is when made by root. Never makes the settings directory:
// B_ENTRY_NOT_FOUND while it is missing.
class StateWriter {
public:
	status_t Save(const BMessage& state);
	// Removes the file; B_OK also when there was none.
	status_t Remove();

private:
	// Writes data over the open file, whose size was size.
	status_t Write(const BMallocIO& data, off_t size);

	// The path whose file's owner was checked.
	BString fChecked;
	// The file as last saved, open, and the path it was saved at.
	BFile fFile;
	BString fPath;
};
// Removes the file; B_OK also when there was none.
status_t RemoveState();

#endif
