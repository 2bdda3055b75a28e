// What this platform offers beyond the classic kits: calls that the program
// needs here and that the original system did not have, or did not need.
#ifndef TW_LINUX_ADDITIONS_H
#define TW_LINUX_ADDITIONS_H

#include "Messenger.h"
#include "SupportDefs.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class BMessage;
class BPath;
struct fs_info;

// A lock that one running process holds at a time. It is dropped when the
// holder ends, however it ends, so a killed process never leaves it behind.
//
// On Linux it is an open-file-description lock (fcntl F_OFD_SETLK) on a lock
// file, which also records the holder's process id for those who wait. It
// does not see flock(2) locks, nor they it. Threads of one process that each
// hold a BInstanceLock of the same file exclude each other as processes do.
//
// The lock is the file that the path names: every take opens the path
// afresh, and a lock taken on a file that the path no longer names (deleted,
// renamed over) is let go and taken again, so that two holders never hold
// two different files of one path.
class BInstanceLock {
public:
	// path names the lock file, made (mode 0600) when first needed; its
	// directory must exist and is never made.
	explicit BInstanceLock(const char* path);
	~BInstanceLock();
	BInstanceLock(const BInstanceLock&) = delete;
	BInstanceLock& operator=(const BInstanceLock&) = delete;

	// B_OK when this process now holds the lock, B_BUSY when another one
	// does, another code when the lock cannot be set up: B_ENTRY_NOT_FOUND
	// without its directory, B_IS_A_DIRECTORY, B_LINK_LIMIT (a symbolic
	// link) or B_BAD_VALUE (a pipe, a device) when that stands at the path.
	status_t TryAcquire();
	// Waits for as long as another holds the lock.
	status_t Acquire();
	void Release();
	bool IsHeld() const { return fHeld; }

	// For the holder, when the lock file's directory may have changed:
	// whether the path still names the file it holds. When it no longer
	// does, the lock is made and taken at the path again. B_OK: held at the
	// path (as before or anew). B_BUSY: another process holds it there; this
	// one's lock is let go. Another code: the lock cannot be made at the path
	// (see TryAcquire); this one still holds the file it held.
	status_t Reassert();

	// For a lock this process does not hold: waits in the loop that serves
	// target, without blocking it, until the lock can be taken, takes it and
	// then sends target a message with the code what. It waits while
	// another holds it (until that one ends), and while the lock cannot be
	// set up (its directory missing, something else at the path), trying
	// again whenever the path or its directory changes; when such a try
	// fails for a reason other than the last one sent, it also sends what
	// with an int32 "error", the reason. A
	// path that comes to name another file is followed. Set up on that
	// loop's thread. B_OK when the wait has begun (or the lock was free and
	// the message is on its way).
	status_t AcquireWhenFree(BMessenger target, uint32 what);

	// Whether some process holds the lock at path, asked without taking it
	// and without making the file: no file there is no holder. An error when
	// the path names no lock file that can be read.
	static status_t IsLockedAt(const char* path, bool* held);

private:
	class Waiter;

	// Opens the path afresh and takes the lock on what it names, waiting for
	// it or not; fd is the opened and locked file on B_OK. With yieldToHolder,
	// B_BUSY while a living holder's sign is on the lock's directory.
	status_t Take(bool wait, bool yieldToHolder, int* fd);
	status_t TakeAtPath(bool wait);
	void RecordHolder();
	void SetBeacon();

	std::string fPath;
	int fFd = -1;
	int fBeacon = -1;
	bool fHeld = false;
	std::unique_ptr<Waiter> fWaiter;
};

// Where the platform's own tools (copyattr) are, for a program that runs them
// through the shell. Sets path to the tool called name. A program run from its
// build tree gets the copy built beside it, so that an uninstalled build never
// runs the tools of another version; an installed program gets the one
// installed with it. B_BAD_VALUE for a name that is empty or holds a slash,
// B_ENTRY_NOT_FOUND when neither copy is there to run.
status_t find_platform_tool(const char* name, BPath* path);

// Where the volume dev (as fs_stat_dev names it) is mounted: its first mount
// in mount order.
status_t fs_mount_point(int32 dev, char* buffer, size_t size);

// fs_stat_dev as far as a link needs it, at less cost: the same volume, name,
// device and type, and the same check that it is still mounted, but flags
// without B_FS_IS_REMOVABLE and B_FS_HAS_ATTR (which take a look at sysfs and
// at the volume itself) and no sizes (a statfs). fs_stat_dev gives them.
status_t fs_stat_linkable(int32 dev, fs_info* info);

// next_dev over the volumes a user can link alone: memory and pseudo
// filesystems, which may be thousands (containers), are passed over without
// a call each. The same cookie as next_dev's, from 0.
int32 next_linkable_dev(int32* cookie);

// The devices next_linkable_dev gives, in its order, whose volume name (as
// fs_stat_dev gives it) is one of names: what a search for the volumes a few
// rules name costs, whatever the number of volumes mounted.
std::vector<int32> linkable_devs_named(const std::vector<std::string>& names);

// The volumes that a mount watch (BVolumeRoster::FollowVolumes) asks after at
// every wake-up, so that their unmounts, moves and read-only remounts are seen
// at once: the volumes with one of the names (as fs_stat_dev gives them), the
// filesystems with one of the UUIDs (in any letter case), and the devices
// given. New volumes are seen at once whatever this says; the unmounts of the
// others come a little later (a fraction of a second), found by the kernel's
// count of mounts and a look at the whole table.
struct volume_interest {
	std::vector<std::string> names;
	std::vector<std::string> uuids;
	std::vector<int32> devices;

	bool operator==(const volume_interest& other) const
	{
		return names == other.names && uuids == other.uuids && devices == other.devices;
	}
	bool operator!=(const volume_interest& other) const { return !(*this == other); }
};

// The UUID of the volume dev's filesystem as blkid prints it (lower case for
// most filesystems, "1234-ABCD" for vfat). B_OK with an empty text when it is
// not known: the filesystem has none, or neither the kernel, udev nor the
// device itself (where readable) told it.
status_t fs_volume_uuid(int32 dev, char* buffer, size_t size);

// Runs work, which may look at or change files anywhere, so that a FUSE or
// network server (or an automount) that does not answer holds the caller only
// for a moment. While the mount watch's table is up to date and shows no such
// filesystem, work runs at once on the caller's (the watch's) thread;
// otherwise, and whenever that cannot be told, on a worker thread, and the caller waits for
// it at most half a second (a twentieth while another such call is still held
// by its server). B_TIMED_OUT when the wait ended first: work then goes on alone
// and its result is dropped, so it must own everything it touches (captured
// by value or shared). undo, when given, runs after such a late work ends, to
// take back what it did. While a call given a key is held past its deadline,
// another with that key fails at once with B_TIMED_OUT. Otherwise work's
// status, or the error of starting a worker.
status_t call_with_server_deadline(std::function<status_t()> work, const char* key = nullptr,
	std::function<void()> undo = nullptr);

// The filesystem ID of the volume dev, as statfs gives it (f_fsid): for most
// block filesystems made from their UUID or device, so it tells two volumes
// of one label apart. B_UNSUPPORTED for a served filesystem (FUSE,
// network), whose server is never asked, and for one mounted inside such a
// filesystem's mount; B_ENTRY_NOT_FOUND when dev is not
// mounted.
status_t fs_volume_fsid(int32 dev, uint64* fsid);

// The name of the linkable volume dev (its volume_name in fs_info), as the
// volume table holds it: no system call, and no check that it is still
// mounted, which fs_stat_dev makes. Cut to size at a character boundary.
// B_ENTRY_NOT_FOUND for a device not in the table or one that is never
// linked (a pseudo or memory filesystem).
status_t fs_volume_name(int32 dev, char* buffer, size_t size);

// system() with the child's environment changed. Each entry of the
// null-terminated list is "NAME=value", which sets NAME for the command, or a
// bare "NAME", which removes it; the calling process's environment is never
// touched (another thread may be reading it). A null list adds nothing.
extern "C" int system_with_environment(const char* command, const char* const* environment);

// The same command, child and environment as system_with_environment(), but
// not waited for: the call returns once the command has started. The loop
// that serves target reaps the child when it ends (by its own process id,
// never by waiting for any child) and then sends target a copy of ended with
// "status" added (int32, the wait status as system() returns it) and either
// "exit status" (int32, when the command exited) or "signal" (int32, the
// signal that ended it). A child
// that is still running when that loop goes is left running. Called on the
// thread of target's loop. B_OK when the command has started; B_NO_INIT when
// target has no loop to be told in; the fork's failure otherwise.
status_t start_command(const char* command, const char* const* environment,
	const BMessenger& target, const BMessage& ended);

// Priorities of a log record, as syslog numbers them.
enum {
	B_LOG_WARNING = 4,
	B_LOG_INFO = 6
};

// Writes one record of the program's log: text is one or more lines, each
// ending in a line break. Under a journal that reads standard output
// (JOURNAL_STREAM names it) the record is one journal entry whose message is
// text without its final line break, with the priority and the fields, each
// "NAME=value" (NAME in capitals, digits and '_'); the list ends with null,
// or is null. Otherwise, and when the journal cannot be reached, text goes to
// standard output as it is.
void log_record(const char* text, int priority, const char* const* fields);
// The same for a record of standard error: a journal entry when
// JOURNAL_STREAM names standard error, else the text there.
void log_error_record(const char* text, int priority, const char* const* fields);

#endif
