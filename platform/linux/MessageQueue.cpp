// tw::MessageQueue: a locked deque and an eventfd that wakes its reader.
#include "MessageQueue.h"

#include <fcntl.h>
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
	// Only the first message since the reader last looked needs to wake it,
	// and none while it is awake: it looks before it sleeps.
	if (!fSignalled && !fReaderAwake) {
		uint64_t one = 1;
		if (write(fEventFd, &one, sizeof(one)) != sizeof(one)) {
			fEntries.pop_back();
			return B_ERROR;
		}
		fSignalled = true;
	}
	return B_OK;
}

status_t MessageQueue::KeepBelow(int limit)
{
	std::lock_guard<std::mutex> hold(fLock);
	if (fEventFd < 0)
		return B_NO_INIT;
	if (fEventFd < limit)
		return B_OK;
	// The copy shares the counter and the flags; posts write to it from now.
	int low = fcntl(fEventFd, F_DUPFD_CLOEXEC, 0);
	if (low < 0)
		return B_NO_MORE_FDS;
	if (low >= limit) {
		close(low);
		return B_NO_MORE_FDS;
	}
	close(fEventFd);
	fEventFd = low;
	return B_OK;
}

size_t MessageQueue::Acknowledge()
{
	std::lock_guard<std::mutex> hold(fLock);
	uint64_t count;
	// Resets the counter, when a post set it.
	if (fSignalled)
		(void)!read(fEventFd, &count, sizeof(count));
	fSignalled = false;
	return fEntries.size();
}

void MessageQueue::Awake()
{
	std::lock_guard<std::mutex> hold(fLock);
	fReaderAwake = true;
}

bool MessageQueue::Sleep()
{
	std::lock_guard<std::mutex> hold(fLock);
	if (!fEntries.empty())
		return false;
	fReaderAwake = false;
	return true;
}

void MessageQueue::Left()
{
	std::lock_guard<std::mutex> hold(fLock);
	fReaderAwake = false;
	if (!fEntries.empty() && !fSignalled && fEventFd >= 0) {
		uint64_t one = 1;
		if (write(fEventFd, &one, sizeof(one)) == sizeof(one))
			fSignalled = true;
	}
}

bool MessageQueue::HasWaiting() const
{
	std::lock_guard<std::mutex> hold(fLock);
	return !fEntries.empty();
}

std::optional<MessageQueue::Entry> MessageQueue::TakeFirst()
{
	std::lock_guard<std::mutex> hold(fLock);
	if (fEntries.empty())
		return std::nullopt;
	std::optional<Entry> first(std::move(fEntries.front()));
	fEntries.pop_front();
	return first;
}

std::vector<MessageQueue::Waiting> MessageQueue::Quiet()
{
	std::lock_guard<std::mutex> hold(fLock);
	uint64_t count;
	(void)!read(fEventFd, &count, sizeof(count));
	fSignalled = false;
	std::vector<Waiting> waiting;
	for (const Entry& entry : fEntries)
		waiting.push_back(Waiting{entry.message.what, entry.handler});
	return waiting;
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
