// A looper's queue: messages with their target handler, and an eventfd that
// is readable from a post until the reader acknowledges it. Posting is safe from any thread;
// messengers share the queue, so it outlives its looper and refuses messages
// once closed.
#ifndef TW_MESSAGE_QUEUE_H
#define TW_MESSAGE_QUEUE_H

#include "LooperQueue.h"
#include "Message.h"

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "Messenger.h"

class BHandler;

namespace tw {

class EventLoop;

class MessageQueue final : public LooperQueue {
public:
	struct Entry {
		BMessage message;
		BHandler* handler;
	};

	MessageQueue();
	~MessageQueue();

	struct Waiting {
		uint32 what;
		BHandler* handler;
	};

	status_t Post(const BMessage& message, BHandler* handler) override;
	// Makes the descriptor quiet until the next Post; how many messages wait.
	size_t Acknowledge();
	// The message posted first, taken out; none when the queue is empty.
	std::optional<Entry> TakeFirst();
	// Leaves the waiting messages in place but makes the descriptor quiet
	// until the next Post; what waits, in order.
	std::vector<Waiting> Quiet();
	void Close();
	bool IsClosed() const;
	int Descriptor() const { return fEventFd; }
	// Moves the descriptor below limit, for a reader that waits with
	// select(); B_NO_MORE_FDS when every lower number is taken.
	status_t KeepBelow(int limit);

	// The loop that waits on this queue, or null: set by the looper's runner
	// for as long as the loop exists.
	void SetLoop(EventLoop* loop);
	EventLoop* Loop() const;

	// For a reader that looks at the queue itself before it sleeps (the
	// application's loop): while it is awake, a post only queues, with no
	// write to the descriptor. Awake marks it awake. Sleep marks it asleep,
	// so that posts signal again, unless messages wait: then false, and the
	// reader stays awake to handle them. Left marks it asleep for good (it no
	// longer reads), signalling what waits. A reader that never calls these
	// (a window's toolkit loop) is woken by every first post, as always.
	void Awake();
	bool Sleep();
	void Left();
	bool HasWaiting() const;

private:
	mutable std::mutex fLock;
	std::deque<Entry> fEntries;
	bool fClosed = false;
	// The descriptor is readable: set by a post, cleared by Acknowledge and
	// Quiet.
	bool fSignalled = false;
	// The reader is awake and looks at the queue before it sleeps.
	bool fReaderAwake = false;
	int fEventFd = -1;
	EventLoop* fLoop = nullptr;
};

struct MessengerAccess {
	static MessageQueue* QueueOf(const BMessenger& messenger)
	{
		return messenger.fQueue.get();
	}
	static BHandler* HandlerOf(const BMessenger& messenger)
	{
		return messenger.fHandler;
	}
};

} // namespace tw

#endif
