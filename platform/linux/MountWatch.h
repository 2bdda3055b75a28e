// Mount and unmount notifications for one messenger.
//
// The mount table's poll (a mountinfo file's EPOLLPRI) waits in the loop of the
// target's looper. A wake-up is only a hint: the watch asks its volume table
// what changed and sends one B_NODE_MONITOR message per volume that came or
// went. Remounts and moves change no volume and send nothing. The table is
// published as the process's current one (CurrentVolumes), so that next_dev
// and fs_stat_dev answer from it.
//
// Where the kernel has unique mount IDs (listmount), a wake-up takes in the
// mounts above the highest ID seen (a bind mount or a reused device among
// them told apart at once), asks after the mounts of the few volumes followed
// (those that hold links or that rules name), and sends their messages at
// once. The kernel's count of mounts then says whether anything went unseen.
// A mount attached late with a lower ID (more mounts than expected) has the
// whole list looked at at once, as a message of the watch's own queued behind
// those in the target's queue, so that the links come first. Unmounts of
// volumes not followed (fewer) wait a little, so that a storm of them pays
// for one look at the whole list, not one each; and a look at the whole list
// follows any burst of activity within a second, for an unmount and a late
// attach in the same wake-up, which the count cannot tell. Without unique IDs
// a wake-up reads the whole table again.
//
// Lives on that loop's thread: created, started, stopped and destroyed there.
#ifndef TW_MOUNT_WATCH_H
#define TW_MOUNT_WATCH_H

#include "Handler.h"
#include "Messenger.h"
#include "SupportDefs.h"
#include "VolumeTable.h"

#include <memory>

namespace tw {

class Notifier;

class MountWatch {
public:
	// Over a source and probe made by the process's VolumeTableFactory (the
	// running system's mount table, listmount where the kernel has it), or
	// over the source given with the factory's probe.
	explicit MountWatch(BMessenger target, std::unique_ptr<MountSource> source = nullptr);
	~MountWatch();
	MountWatch(const MountWatch&) = delete;
	MountWatch& operator=(const MountWatch&) = delete;

	// B_NO_INIT when the target's looper has no loop to wait in; otherwise
	// the error of setting up the monitor or of the first table read.
	status_t Start();
	void Stop();
	bool IsWatching() const { return fNotifier != nullptr; }

	// What a wake-up does: take in new mounts and send
	// their messages, then reconcile (at once, or queued behind them).
	void Update();
	// The second step: the whole list, the unmounts, the reused devices.
	void Reconcile();
	// Whether the monitor has seen a change the table has not taken in yet;
	// such a change is then taken in through the target's queue, after the
	// message being handled. On the loop's thread only.
	bool Lags();
	// The volumes asked after at every wake-up (VolumeTable::Follow); those
	// newly followed are asked after at once.
	void Follow(const volume_interest& interest);

	const std::shared_ptr<VolumeTable>& Table() const { return fTable; }

private:
	class Reconciler : public BHandler {
	public:
		explicit Reconciler(MountWatch* watch) : BHandler("mount reconcile"), fWatch(watch) {}
		void MessageReceived(BMessage* message) override;

	private:
		MountWatch* fWatch;
	};

	void Send(const VolumeTableDiff& diff);
	// A reconcile within delayMs (or sooner, if one is due sooner).
	void ReconcileWithin(int delayMs);
	void CancelDelayed();

	BMessenger fTarget;
	std::unique_ptr<MountSource> fSource;
	// /proc/self/mountinfo, open only to be polled: the kernel flags every
	// change of the namespace's mount table on it until it is polled again.
	int fMountInfo = -1;
	std::unique_ptr<Notifier> fNotifier;
	std::shared_ptr<VolumeTable> fTable;
	Reconciler fReconciler{this};
	bool fReconcilePending = false;
	bool fCatchUpPending = false;
	// A trim of the heap after a whole read, behind that read's messages.
	bool fTrimPending = false;
	// The timer of a reconcile that waits, and when it is due (0: none).
	int fTimer = -1;
	std::unique_ptr<Notifier> fTimerNotifier;
	int64 fDueNs = 0;
	// Whole lists in a row made again because the count moved meanwhile.
	int fRelists = 0;
};

} // namespace tw

#endif
