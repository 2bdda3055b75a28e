// Mount and unmount notifications: B_NODE_MONITOR messages with "opcode"
// B_DEVICE_MOUNTED and int32 "new device", or B_DEVICE_UNMOUNTED and int32
// "device". Served by the loop of the messenger's looper: StartWatching is
// called on its thread.
#ifndef TW_VOLUME_ROSTER_H
#define TW_VOLUME_ROSTER_H

#include "Messenger.h"
#include "SupportDefs.h"

#include <memory>

namespace tw { class MountWatch; }

class BVolumeRoster {
public:
	BVolumeRoster();
	~BVolumeRoster();

	// B_NO_INIT when the messenger's looper has no loop to serve the watch;
	// otherwise the error of setting up the mount table monitor.
	status_t StartWatching(BMessenger messenger);
	void StopWatching();

private:
	std::unique_ptr<tw::MountWatch> fWatch;
};

#endif
