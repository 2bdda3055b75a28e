// A looper's queue: messages with their target handler, and an eventfd that
// is readable while the queue is not empty. Posting is safe from any thread;
// messengers share the queue, so it outlives its looper and refuses messages
// once closed.
#ifndef TW_MESSAGE_QUEUE_H
#define TW_MESSAGE_QUEUE_H

#include "Message.h"

#include <deque>
#include <mutex>

#include "Messenger.h"

class BHandler;

namespace tw {

class EventLoop;

class MessageQueue {
public:
	struct Entry {
		BMessage message;
		BHandler* handler;
	};

	MessageQueue();
	~MessageQueue();

	status_t Post(const BMessage& message, BHandler* handler);
	// Takes every waiting message, in the order posted.
	std::deque<Entry> TakeAll();
	void Close();
	bool IsClosed() const;
	int Descriptor() const { return fEventFd; }

	// The loop that waits on this queue, or null: set by the looper's runner
	// for as long as the loop exists.
	void SetLoop(EventLoop* loop);
	EventLoop* Loop() const;

private:
	mutable std::mutex fLock;
	std::deque<Entry> fEntries;
	bool fClosed = false;
	int fEventFd = -1;
	EventLoop* fLoop = nullptr;
};

struct MessengerAccess {
	static MessageQueue* QueueOf(const BMessenger& messenger)
	{
		return messenger.fQueue.get();
	}
};

} // namespace tw

#endif
