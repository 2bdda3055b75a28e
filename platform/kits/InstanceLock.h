// A lock that one running process of the user holds at a time. The kernel
// drops it when the holder ends, however it ends, so a killed process never
// leaves it behind.
//
// On Linux it is an flock on "<name>.lock" in $XDG_RUNTIME_DIR, or in the
// user's settings directory when there is no runtime directory.
#ifndef TW_INSTANCE_LOCK_H
#define TW_INSTANCE_LOCK_H

#include "SupportDefs.h"

#include <string>

class BInstanceLock {
public:
	explicit BInstanceLock(const char* name);
	~BInstanceLock();
	BInstanceLock(const BInstanceLock&) = delete;
	BInstanceLock& operator=(const BInstanceLock&) = delete;

	// B_OK when this process now holds the lock, B_BUSY when another one
	// does, another code when the lock file cannot be opened.
	status_t TryAcquire();
	bool IsHeld() const { return fHeld; }

private:
	std::string fName;
	int fFd = -1;
	bool fHeld = false;
};

#endif
