// What this platform offers beyond the classic kits: calls that the program
// needs here and that the original system did not have, or did not need.
#ifndef TW_LINUX_ADDITIONS_H
#define TW_LINUX_ADDITIONS_H

#include "SupportDefs.h"

#include <string>

class BPath;

// A lock that one running process of the user holds at a time. It is dropped
// when the holder ends, however it ends, so a killed process never leaves it
// behind.
class BInstanceLock {
public:
	explicit BInstanceLock(const char* name);
	~BInstanceLock();
	BInstanceLock(const BInstanceLock&) = delete;
	BInstanceLock& operator=(const BInstanceLock&) = delete;

	// B_OK when this process now holds the lock, B_BUSY when another one
	// does, another code when the lock cannot be set up.
	status_t TryAcquire();
	bool IsHeld() const { return fHeld; }

private:
	std::string fName;
	int fFd = -1;
	bool fHeld = false;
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

#endif
