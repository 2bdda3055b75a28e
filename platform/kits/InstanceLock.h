// A lock that one running process holds at a time. The kernel drops it when
// the holder ends, however it ends, so a killed process never leaves it
// behind.
//
// On Linux it is an flock on a lock file, which also records the holder's
// process id for those who wait. Threads of one process that each hold a
// BInstanceLock of the same file exclude each other as processes do.
#ifndef TW_INSTANCE_LOCK_H
#define TW_INSTANCE_LOCK_H

#include "Messenger.h"
#include "SupportDefs.h"

#include <string>
#include <sys/types.h>

class BInstanceLock {
public:
	// path names the lock file, made (mode 0600) when first needed; its
	// directory must exist.
	explicit BInstanceLock(const char* path);
	~BInstanceLock();
	BInstanceLock(const BInstanceLock&) = delete;
	BInstanceLock& operator=(const BInstanceLock&) = delete;

	// B_OK when this process now holds the lock, B_BUSY when another one
	// does, another code when the lock file cannot be opened.
	status_t TryAcquire();
	// Waits for as long as another holds the lock.
	status_t Acquire();
	void Release();
	bool IsHeld() const { return fHeld; }

	// For a lock another one holds: waits in the running application's loop,
	// without blocking it, until the holder has ended, takes the lock and
	// then sends target a message with the code what. Set up on the
	// application's thread. B_OK when the wait has begun (or the lock was
	// free and the message is on its way).
	status_t AcquireWhenFree(BMessenger target, uint32 what);

private:
	status_t Open();
	void RecordHolder();
	pid_t Holder() const;
	void CheckHolder();
	void StopWaiting();
	void ClosePidFd();

	std::string fPath;
	int fFd = -1;
	bool fHeld = false;

	// While waiting: the lock file watched for a new holder's record, and
	// the recorded holder's process descriptor, readable when it has ended.
	BMessenger fTarget;
	uint32 fWhat = 0;
	int fWatch = -1;
	int fPidFd = -1;
	pid_t fWatchedPid = 0;
	pid_t fEndedPid = 0;
};

#endif
