// A looper's queue: messages with their target handler, and an eventfd that
// is readable while the queue is not empty. Posting is safe from any thread;
// messengers share the queue, so it outlives its looper and refuses messages
// once closed.
#ifndef TW_MESSAGE_QUEUE_H
#define TW_MESSAGE_QUEUE_H

#include "Message.h"

#include <deque>
#include <mutex>

class BHandler;

namespace tw {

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

private:
	mutable std::mutex fLock;
	std::deque<Entry> fEntries;
	bool fClosed = false;
	int fEventFd = -1;
};

} // namespace tw

#endif
