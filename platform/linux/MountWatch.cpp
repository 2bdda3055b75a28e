// tw::MountWatch: the mount table's poll in the target looper's loop, over
// a volume table kept current.
#include "MountWatch.h"

#include "AppDefs.h"
#include "CurrentVolumes.h"
#include "EventLoop.h"
#include "Looper.h"
#include "MessageQueue.h"
#include "Message.h"
#include "NodeMonitor.h"
#include "Status.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace tw {

namespace {

// The reconcile message, addressed to the watch's own handler only.
const uint32 kReconcile = 'twMR';
// A wake-up that a look at the monitor took (Lags), sent the same way.
const uint32 kCatchUp = 'twMC';
// The heap given back after a whole read, once the messages it sent are handled.
const uint32 kTrim = 'twMT';
// What a trim leaves at the top of the heap: about what a whole read of a
// small table allocates, which would otherwise be asked of the kernel again
// (brk, and its pages faulted in) at every wake-up.
const size_t kTrimKeeps = 64 * 1024;

// How many whole lists in a row may follow one another at once because the
// kernel's count moved by other than what the table took in while each was
// interrupted. Beyond that, one waits kUnmountsWithinMs.
const int kMaxRelists = 2;

// How many times one wake-up looks at the monitor again when the kernel's
// count, taken after the mounts were listed, disagrees with the table: a
// change made meanwhile is taken in before the count is believed.
const int kMaxRecounts = 4;

// How long the reconcile waits after unmounts of volumes not followed: a
// storm of them pays for one look at the whole list per this many
// milliseconds, and nothing waits for them meanwhile.
const int kUnmountsWithinMs = 50;
// After any wake-up, the whole list is looked at within this long, for what
// the count of mounts cannot tell: an unmount and a mount attached late in
// the same wake-up. Once after a burst; an idle watch has no timer.
const int kCheckWithinMs = 1000;

int64 monotonic_ns()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Whether the mount table changed since mountinfo was last polled. The poll
// takes the change (the kernel flags each change once per open file, the
// loop's wait included): whoever asks must handle it.
bool change_waiting(int descriptor)
{
	pollfd waiting = {descriptor, POLLPRI, 0};
	return descriptor >= 0 && poll(&waiting, 1, 0) == 1 && (waiting.revents & (POLLPRI | POLLERR)) != 0;
}

} // namespace

void MountWatch::Reconciler::MessageReceived(BMessage* message)
{
	if (message->what == kReconcile)
		fWatch->Reconcile();
	else if (message->what == kTrim) {
		fWatch->fTrimPending = false;
		malloc_trim(kTrimKeeps);
	} else if (message->what == kCatchUp) {
		fWatch->fCatchUpPending = false;
		fWatch->Update();
	}
}

bool MountWatch::Lags()
{
	if (fMountInfo < 0)
		return true;
	if (fCatchUpPending)
		return true;
	if (!change_waiting(fMountInfo))
		return false;
	// The poll took the monitor's change, so the loop will not wake for it:
	// the wake-up goes through the target's queue instead, after the message
	// being handled (whose walk over the table must not see it change).
	BMessenger self(&fReconciler, nullptr);
	if (fReconciler.Looper() != nullptr && self.SendMessage(kCatchUp) == B_OK)
		fCatchUpPending = true;
	else
		Update();
	return true;
}

MountWatch::MountWatch(BMessenger target, std::unique_ptr<MountSource> source)
	:
	fTarget(std::move(target)),
	fSource(std::move(source))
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

	// Only the kernel's table says which filesystems are mounted: its poll on
	// mountinfo, with no userspace table (utab), whose options of libmount's
	// own helpers no volume depends on. Polled in the loop itself: no epoll
	// of its own, whose wait every wake-up would pay again.
	int descriptor = open(kProcMountInfo, O_RDONLY | O_CLOEXEC);
	if (descriptor < 0)
		return status_from_errno(errno);

	// Read only once mountinfo is open (its poll flags what changes from
	// then on), so that a change in between still wakes us.
	std::shared_ptr<VolumeTable> table = VolumeTableFactory::Current().MakeTable(std::move(fSource));
	std::shared_ptr<VolumeTable> previous = CurrentVolumes::Peek();
	status_t status = table->Read(previous.get());
	std::unique_ptr<Notifier> notifier;
	if (status == B_OK) {
		notifier = std::make_unique<Notifier>(*loop, descriptor, EPOLLPRI, [this]() { Update(); });
		status = notifier->InitCheck();
	}
	if (status != B_OK) {
		notifier.reset();
		close(descriptor);
		return status;
	}

	// The timer of a reconcile that may wait. Without it every reconcile
	// comes at once.
	int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	if (timer >= 0) {
		fTimerNotifier = std::make_unique<Notifier>(*loop, timer, [this]() {
			uint64_t expirations;
			[[maybe_unused]] ssize_t length = read(fTimer, &expirations, sizeof(expirations));
			fDueNs = 0;
			Reconcile();
		});
		if (fTimerNotifier->InitCheck() != B_OK) {
			fTimerNotifier.reset();
			close(timer);
			timer = -1;
		}
	}
	fTimer = timer;

	fMountInfo = descriptor;
	fNotifier = std::move(notifier);
	fTable = std::move(table);
	CurrentVolumes::Publish(fTable, [this] { return Lags(); });
	// The reconcile goes through the target's own queue, behind the messages
	// of the mounts just announced.
	if (BHandler* handler = MessengerAccess::HandlerOf(fTarget)) {
		if (BLooper* looper = handler->Looper())
			looper->AddHandler(&fReconciler);
	}
	malloc_trim(0);
	return B_OK;
}

void MountWatch::Stop()
{
	if (fNotifier == nullptr)
		return;
	fNotifier.reset();
	fTimerNotifier.reset();
	if (fTimer >= 0)
		close(fTimer);
	fTimer = -1;
	fDueNs = 0;
	if (fReconciler.Looper() != nullptr)
		fReconciler.Looper()->RemoveHandler(&fReconciler);
	close(fMountInfo);
	fMountInfo = -1;
	CurrentVolumes::Withdraw(fTable.get());
	fTable.reset();
	fReconcilePending = false;
	fCatchUpPending = false;
	fTrimPending = false;
}

void MountWatch::Send(const VolumeTableDiff& diff)
{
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
}

void MountWatch::Update()
{
	if (fMountInfo < 0)
		return;
	// Wake-ups coalesce and some change nothing: the table says what changed.
	// The loop's wait took every change of the mount table since the last
	// (mountinfo's poll compares the namespace's event count).
	VolumeTableDiff fresh;
	VolumeTable::Rest rest = VolumeTable::Rest::kNow;
	for (int round = 0;; round++) {
		VolumeTableDiff more;
		status_t status = fTable->AddNew(&more, &rest);
		if (status == B_OK && !more.IsEmpty())
			Send(more);
		fresh.appeared.insert(fresh.appeared.end(), more.appeared.begin(), more.appeared.end());
		fresh.disappeared.insert(fresh.disappeared.end(), more.disappeared.begin(),
			more.disappeared.end());
		// The count disagrees: a mount made or gone since the listing (whose
		// change now waits on the monitor) is taken in before the count is
		// believed, or every event a moment after another would cost a whole
		// list.
		if (status != B_OK || rest == VolumeTable::Rest::kNothing || round >= kMaxRecounts
			|| !fTable->HasUniqueIds() || !change_waiting(fMountInfo))
			break;
	}
	if (fReconcilePending)
		return;
	if (fTable->HasUniqueIds() && fTimer >= 0 && rest != VolumeTable::Rest::kNow) {
		ReconcileWithin(rest == VolumeTable::Rest::kSoon ? kUnmountsWithinMs : kCheckWithinMs);
		return;
	}
	if (!fresh.IsEmpty()) {
		// Behind those messages in the same queue: their links are made and
		// removed before the whole list is looked at.
		BMessenger self(&fReconciler, nullptr);
		if (fReconciler.Looper() != nullptr && self.SendMessage(kReconcile) == B_OK) {
			fReconcilePending = true;
			return;
		}
	}
	Reconcile();
}

void MountWatch::ReconcileWithin(int delayMs)
{
	int64 due = monotonic_ns() + (int64)delayMs * 1000000;
	if (fDueNs != 0 && fDueNs <= due)
		return;
	itimerspec when = {};
	when.it_value.tv_sec = delayMs / 1000;
	when.it_value.tv_nsec = (long)(delayMs % 1000) * 1000000;
	if (timerfd_settime(fTimer, 0, &when, nullptr) == 0)
		fDueNs = due;
	else
		Reconcile();
}

void MountWatch::CancelDelayed()
{
	if (fDueNs == 0)
		return;
	itimerspec never = {};
	timerfd_settime(fTimer, 0, &never, nullptr);
	fDueNs = 0;
}

void MountWatch::Follow(const volume_interest& interest)
{
	if (fTable == nullptr)
		return;
	// The volumes newly followed are asked after now: a read-only remount or
	// a move since the last look is in the table before the caller asks.
	// Without unique IDs every wake-up reads the whole table anyway, and
	// following changes nothing.
	if (fTable->Follow(interest) && fTable->HasUniqueIds())
		Update();
}

void MountWatch::Reconcile()
{
	fReconcilePending = false;
	if (fMountInfo < 0)
		return;
	VolumeTableDiff diff;
	// A mount waiting meanwhile is taken in first, and its link made; the
	// list goes on after its messages, from where it stopped: however often
	// it is interrupted, it costs one whole list. The poll that saw the
	// change took it, so the loop may not wake for it: Update runs here.
	int descriptor = fMountInfo;
	std::function<bool()> stop = [descriptor] { return change_waiting(descriptor); };
	VolumeTable::Rest rest = VolumeTable::Rest::kNothing;
	status_t status = fTable->Reconcile(&diff, stop, &rest);
	if (status == B_INTERRUPTED) {
		// Update sends the waiting change's messages and no reconcile of its
		// own: this one goes on behind them.
		fReconcilePending = true;
		fRelists = 0;
		Update();
		BMessenger self(&fReconciler, nullptr);
		if (fReconciler.Looper() == nullptr || self.SendMessage(kReconcile) != B_OK)
			ReconcileWithin(kUnmountsWithinMs);
		return;
	}
	if (status != B_OK)
		return;
	// The whole list has been looked at: what a waiting reconcile was for.
	CancelDelayed();
	if (rest == VolumeTable::Rest::kNow) {
		// The count moved by more than the table took in while the list was
		// made: a mount attached late may have been missed. Once more, at
		// once while this is rare.
		if (fRelists++ < kMaxRelists) {
			BMessenger self(&fReconciler, nullptr);
			if (fReconciler.Looper() != nullptr && self.SendMessage(kReconcile) == B_OK)
				fReconcilePending = true;
			else
				ReconcileWithin(kUnmountsWithinMs);
		} else
			ReconcileWithin(kUnmountsWithinMs);
	} else
		fRelists = 0;
	Send(diff);
	// A whole read leaves its records and the old table freed below the new
	// one, where malloc would keep them for good: with thousands of mounts,
	// megabytes that an idle agent holds for nothing. Given back behind the
	// messages just sent, so that no link waits for it, and once for a
	// burst of wake-ups.
	if (!fTable->HasUniqueIds() && !fTrimPending) {
		BMessenger self(&fReconciler, nullptr);
		if (fReconciler.Looper() != nullptr && self.SendMessage(kTrim) == B_OK)
			fTrimPending = true;
		else
			malloc_trim(kTrimKeeps);
	}
}

} // namespace tw
