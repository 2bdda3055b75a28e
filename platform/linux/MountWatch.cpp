// tw::MountWatch: libmount's kernel monitor in the target looper's loop.
#include "MountWatch.h"

#include "AppDefs.h"
#include "EventLoop.h"
#include "Message.h"
#include "NodeMonitor.h"
#include "Status.h"

#include <libmount/libmount.h>
#include <malloc.h>

namespace tw {

MountWatch::MountWatch(BMessenger target)
	:
	fTarget(std::move(target))
{
}

MountWatch::~MountWatch()
{
	Stop();
}

status_t MountWatch::Start()
{
	if (fNotifier != nullptr)
		return B_OK;
	EventLoop* loop = loop_of(fTarget);
	if (loop == nullptr)
		return B_NO_INIT;

	// Only the kernel's table says which filesystems are mounted. The userspace
	// monitor (utab) reports options that libmount's own helpers add, which no
	// volume depends on: it would only add wake-ups.
	libmnt_monitor* monitor = mnt_new_monitor();
	if (monitor == nullptr)
		return B_NO_MEMORY;
	int result = mnt_monitor_enable_kernel(monitor, 1);
	int descriptor = result == 0 ? mnt_monitor_get_fd(monitor) : result;
	if (descriptor < 0) {
		mnt_unref_monitor(monitor);
		return status_from_errno(-descriptor);
	}

	// Read only once the monitor is armed, so that a change in between still
	// wakes us.
	status_t status;
	std::shared_ptr<const VolumeTable> table = CurrentVolumes::Refresh(&status);
	std::unique_ptr<Notifier> notifier;
	if (status == B_OK) {
		notifier = std::make_unique<Notifier>(*loop, descriptor, [this]() { Update(); });
		status = notifier->InitCheck();
	}
	if (status != B_OK) {
		notifier.reset();
		mnt_unref_monitor(monitor);
		return status;
	}

	fMonitor = monitor;
	fNotifier = std::move(notifier);
	fTable = std::move(table);
	CurrentVolumes::AddWatch();
	malloc_trim(0);
	return B_OK;
}

void MountWatch::Stop()
{
	if (fNotifier == nullptr)
		return;
	fNotifier.reset();
	mnt_unref_monitor(fMonitor);
	fMonitor = nullptr;
	fTable.reset();
	CurrentVolumes::RemoveWatch();
}

VolumeTableDiff MountWatch::Update()
{
	if (fMonitor == nullptr)
		return VolumeTableDiff();
	// Wake-ups coalesce and some change nothing: drain them all, then let the
	// table say what changed.
	while (mnt_monitor_next_change(fMonitor, nullptr, nullptr) == 0) {
	}
	status_t status;
	std::shared_ptr<const VolumeTable> table = CurrentVolumes::Refresh(&status);
	if (status != B_OK)
		return VolumeTableDiff();
	VolumeTableDiff diff = VolumeTable::Diff(*fTable, *table);
	fTable = std::move(table);
	// The old table and libmount's parse of the new one were freed below the
	// new table, where malloc would keep them for good: with thousands of
	// mounts, megabytes that an idle agent holds for nothing.
	malloc_trim(0);

	// Unmounts first: a device number that now names another filesystem goes
	// before it comes back.
	for (int32 dev : diff.disappeared) {
		BMessage message(B_NODE_MONITOR);
		message.AddInt32("opcode", B_DEVICE_UNMOUNTED);
		message.AddInt32("device", dev);
		fTarget.SendMessage(&message);
	}
	for (int32 dev : diff.appeared) {
		BMessage message(B_NODE_MONITOR);
		message.AddInt32("opcode", B_DEVICE_MOUNTED);
		message.AddInt32("new device", dev);
		fTarget.SendMessage(&message);
	}
	return diff;
}

} // namespace tw
