// tw::MessageQueue: a locked deque and an eventfd counting what waits in it.
#include "MessageQueue.h"

#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tw {

MessageQueue::MessageQueue()
{
	fEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MessageQueue::~MessageQueue()
{
	if (fEventFd >= 0)
		close(fEventFd);
}

status_t MessageQueue::Post(const BMessage& message, BHandler* handler)
{
	std::lock_guard<std::mutex> hold(fLock);
	if (fClosed || fEventFd < 0)
		return B_BAD_PORT_ID;
	fEntries.push_back(Entry{message, handler});
	// Only the first message of a batch needs to wake the reader.
	if (fEntries.size() == 1) {
		uint64_t one = 1;
		if (write(fEventFd, &one, sizeof(one)) != sizeof(one)) {
			fEntries.pop_back();
			return B_ERROR;
		}
	}
	return B_OK;
}

std::deque<MessageQueue::Entry> MessageQueue::TakeAll()
{
	std::lock_guard<std::mutex> hold(fLock);
	uint64_t count;
	// Resets the counter; EAGAIN when nothing was posted since the last take.
	(void)!read(fEventFd, &count, sizeof(count));
	std::deque<Entry> taken;
	taken.swap(fEntries);
	return taken;
}

void MessageQueue::Close()
{
	std::lock_guard<std::mutex> hold(fLock);
	fClosed = true;
	fEntries.clear();
}

void MessageQueue::SetLoop(EventLoop* loop)
{
	std::lock_guard<std::mutex> hold(fLock);
	fLoop = loop;
}

EventLoop* MessageQueue::Loop() const
{
	std::lock_guard<std::mutex> hold(fLock);
	return fClosed ? nullptr : fLoop;
}

bool MessageQueue::IsClosed() const
{
	std::lock_guard<std::mutex> hold(fLock);
	return fClosed;
}

} // namespace tw
