// BVolumeRoster: a mount watch for the messenger given.
#include "VolumeRoster.h"

#include "EventLoop.h"
#include "LinuxAdditions.h"
#include "MountWatch.h"

BVolumeRoster::BVolumeRoster() = default;

BVolumeRoster::~BVolumeRoster()
{
	StopWatching();
}

status_t BVolumeRoster::StartWatching(BMessenger messenger)
{
	// Tested before the old watch is stopped: a messenger without a loop leaves the present watch
	// running.
	if (tw::loop_of(messenger) == nullptr)
		return B_NO_INIT;
	// From here the old watch is gone, so if Start fails the roster is left with none and
	// FollowVolumes returns B_NO_INIT.
	StopWatching();
	auto watch = std::make_unique<tw::MountWatch>(messenger);
	status_t status = watch->Start();
	if (status == B_OK)
		fWatch = std::move(watch);
	return status;
}

void BVolumeRoster::StopWatching()
{
	fWatch.reset();
}

status_t BVolumeRoster::FollowVolumes(const volume_interest& interest)
{
	if (fWatch == nullptr)
		return B_NO_INIT;
	fWatch->Follow(interest);
	return B_OK;
}
