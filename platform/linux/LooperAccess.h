// What the platform's loop runners (BApplication's epoll loop, a window's
// toolkit loop) do with a looper beyond its public calls: dispatch what its
// queue holds, hold it while a modal box is up, and say which loop serves it.
// Kept out of the public Looper.h: the program never needs these.
#ifndef TW_LOOPER_ACCESS_H
#define TW_LOOPER_ACCESS_H

#include "Looper.h"
#include "MessageQueue.h"

#include <initializer_list>

namespace tw {

class EventLoop;

struct LooperAccess {
	// The looper's queue as the platform made it.
	static MessageQueue& Queue(const BLooper& looper);

	// Dispatches, in order and one at a time, the messages that wait when it
	// is called. Returns false once the loop has been asked to end.
	static bool DispatchQueued(BLooper* looper);
	// For a loop that must handle nothing for a while (a modal box): leaves
	// the waiting messages for the next DispatchQueued but quiets the queue's
	// descriptor until more is posted. True when a waiting message addressed
	// to the looper itself has one of the quit codes.
	static bool QuietQueue(BLooper* looper, std::initializer_list<uint32> quitCodes);
	static bool IsQuitting(const BLooper& looper) { return looper.fQuitting; }
	static void SetThread(BLooper* looper, thread_id thread) { looper->fThread = thread; }
	// The queue's descriptor, readable while messages wait.
	static int QueueDescriptor(const BLooper& looper) { return Queue(looper).Descriptor(); }
	// The loop that serves the looper's queue, and with it the event sources
	// addressed to its messengers; null when none does.
	static void SetEventLoop(BLooper* looper, EventLoop* loop) { Queue(*looper).SetLoop(loop); }
};

} // namespace tw

#endif
