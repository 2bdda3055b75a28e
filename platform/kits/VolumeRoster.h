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
struct volume_interest;

class BVolumeRoster {
public:
	BVolumeRoster();
	~BVolumeRoster();

	// B_NO_INIT when the messenger's looper has no loop to serve the watch;
	// otherwise the error of setting up the mount table monitor.
	status_t StartWatching(BMessenger messenger);
	void StopWatching();

	// This platform's addition: the volumes the watch asks after at every
	// wake-up (LinuxAdditions.h); until it is called, every volume that can
	// be linked. Called on the watch's thread; the volumes newly asked after
	// are asked after at once, and what that finds is sent as usual.
	// B_NO_INIT while not watching.
	status_t FollowVolumes(const volume_interest& interest);

private:
	std::unique_ptr<tw::MountWatch> fWatch;
};

#endif
