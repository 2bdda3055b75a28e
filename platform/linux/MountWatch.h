// Mount and unmount notifications for one messenger, from libmount's monitor.
//
// The monitor's descriptor (an epoll set of its own) waits in the loop of the
// target's looper. A wake-up is only a hint: the watch drains the monitor,
// re-reads the mount table, diffs it against the table it read before and
// sends one B_NODE_MONITOR message per volume that came or went. Remounts and
// moves change no volume and send nothing. Every table read is published as the
// process's current one (CurrentVolumes), so that fs_stat_dev answers from it.
//
// Lives on that loop's thread: created, started, stopped and destroyed there.
#ifndef TW_MOUNT_WATCH_H
#define TW_MOUNT_WATCH_H

#include "Messenger.h"
#include "SupportDefs.h"
#include "VolumeTable.h"

#include <memory>

struct libmnt_monitor;

namespace tw {

class Notifier;

class MountWatch {
public:
	explicit MountWatch(BMessenger target);
	~MountWatch();
	MountWatch(const MountWatch&) = delete;
	MountWatch& operator=(const MountWatch&) = delete;

	// B_NO_INIT when the target's looper has no loop to wait in; otherwise
	// the error of setting up the monitor or of the first table read.
	status_t Start();
	void Stop();
	bool IsWatching() const { return fNotifier != nullptr; }

	// What a wake-up does: drain, re-read, diff, publish, send. Returns the
	// changes sent.
	VolumeTableDiff Update();

private:
	BMessenger fTarget;
	libmnt_monitor* fMonitor = nullptr;
	std::unique_ptr<Notifier> fNotifier;
	std::shared_ptr<const VolumeTable> fTable;
};

} // namespace tw

#endif
