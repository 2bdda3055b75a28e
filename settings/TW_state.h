// What the managing agent publishes for "tarnwick-rules status": the links it
// holds, in "Halvorn.Tarnwick.state" in the settings directory. The file is
// one flattened message (docs/message-format.md) with code 'held' and, per
// link in the order made, a "vol", "link" and "target" string, a "since"
// int64 (seconds since 1970, UTC) and the fields of BMadeLink::Archive that
// identify the link where it was made, with the volume's "volume uuid",
// "volume fsid" and "volume has fsid". For "status" it counts only while its
// writer holds the managers' lock; a file left by an agent that was killed
// lists the links the next manager heals.
#ifndef TW_STATE_H
#define TW_STATE_H

#include <LinuxAdditions.h>
#include <Message.h>
#include <Path.h>

// The lock that the one managing instance of the user holds, not yet tried.
// The caller owns it.
BInstanceLock* NewManagerLock();

// Whether an instance holds that lock now, asked without taking it and
// without making anything; none when there is no lock file.
status_t ManagerRunning(bool* running);

extern const char* const kStateName;
enum { kStateCode = 'held' };

status_t StatePath(BPath* path);

// Replaces the file in one step (a temporary file renamed over it), mode 0600,
// owned as the settings directory is when written by root. Never makes the
// settings directory: B_ENTRY_NOT_FOUND while it is missing.
status_t SaveState(const BMessage& state);
status_t LoadState(BMessage* state);
// Removes the file; B_OK also when there was none.
status_t RemoveState();

#endif
