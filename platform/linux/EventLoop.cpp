// tw::EventLoop over epoll, and its notifiers.
#include "EventLoop.h"

#include "MessageQueue.h"
#include "Status.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace tw {

Notifier::Notifier(EventLoop& loop, int fd, Callback onReadable)
	:
	Notifier(loop, fd, EPOLLIN, std::move(onReadable))
{
}

Notifier::Notifier(EventLoop& loop, int fd, uint32_t events, Callback onReady)
	:
	fLoop(&loop),
	fFd(fd),
	fEvents(events),
	fCallback(std::make_shared<Callback>(std::move(onReady)))
{
	fStatus = fd >= 0 && *fCallback ? loop.Attach(this) : B_BAD_VALUE;
	if (fStatus != B_OK)
		fLoop = nullptr;
}

Notifier::~Notifier()
{
	if (fLoop != nullptr)
		fLoop->Detach(this);
}

EventLoop::EventLoop()
{
	fEpoll = epoll_create1(EPOLL_CLOEXEC);
}

EventLoop::~EventLoop()
{
	// The services' notifiers leave while the loop still stands; whatever
	// notifier outlives the loop only forgets it.
	fServices.clear();
	for (auto& [fd, notifier] : fNotifiers)
		notifier->fLoop = nullptr;
	if (fEpoll >= 0)
		close(fEpoll);
}

status_t EventLoop::KeepBelow(int limit)
{
	if (fEpoll < 0)
		return B_NO_INIT;
	if (fEpoll < limit)
		return B_OK;
	int low = fcntl(fEpoll, F_DUPFD_CLOEXEC, 0);
	if (low < 0)
		return status_from_errno(errno);
	if (low >= limit) {
		close(low);
		return B_NO_MORE_FDS;
	}
	close(fEpoll);
	fEpoll = low;
	return B_OK;
}

status_t EventLoop::Attach(Notifier* notifier)
{
	if (fEpoll < 0)
		return B_NO_INIT;
	if (fNotifiers.count(notifier->fFd) > 0)
		return B_BUSY;
	epoll_event event = {};
	event.events = notifier->fEvents;
	event.data.fd = notifier->fFd;
	if (epoll_ctl(fEpoll, EPOLL_CTL_ADD, notifier->fFd, &event) != 0)
		return status_from_errno(errno);
	fNotifiers[notifier->fFd] = notifier;
	return B_OK;
}

void EventLoop::Detach(Notifier* notifier)
{
	auto found = fNotifiers.find(notifier->fFd);
	if (found == fNotifiers.end() || found->second != notifier)
		return;
	fNotifiers.erase(found);
	epoll_ctl(fEpoll, EPOLL_CTL_DEL, notifier->fFd, nullptr);
}

status_t EventLoop::RunOnce(int timeoutMs)
{
	if (fEpoll < 0)
		return B_NO_INIT;
	epoll_event events[16];
	// Messages wait that signalled nothing: the other sources are looked at
	// without sleeping, and the messages handled after them.
	bool waiting = fQueue != nullptr && !fQueue->Sleep();
	if (waiting)
		timeoutMs = 0;
	// What the callbacks printed goes out before the wait: standard output is
	// fully buffered (BApplication), and writes nothing when there is nothing.
	if (timeoutMs != 0)
		fflush(stdout);
	int count = epoll_wait(fEpoll, events, 16, timeoutMs);
	if (fQueue != nullptr)
		fQueue->Awake();
	if (count < 0)
		return errno == EINTR ? B_OK : status_from_errno(errno);
	for (int i = 0; i < count; i++) {
		// An earlier callback of this round may have destroyed this notifier.
		auto found = fNotifiers.find(events[i].data.fd);
		if (found == fNotifiers.end())
			continue;
		std::shared_ptr<Notifier::Callback> callback = found->second->fCallback;
		(*callback)();
	}
	// What this round's callbacks posted (a mount's message), handled now.
	// The dispatch may end the service.
	if (fQueue != nullptr && fQueue->HasWaiting()) {
		std::function<void()> dispatch = fDispatch;
		dispatch();
	}
	return count == 0 && !waiting ? B_TIMED_OUT : B_OK;
}

void EventLoop::ServeQueue(MessageQueue* queue, std::function<void()> dispatch)
{
	if (fQueue != nullptr && fQueue != queue)
		fQueue->Left();
	fQueue = queue;
	fDispatch = queue != nullptr ? std::move(dispatch) : nullptr;
}

EventLoop* loop_of(const BMessenger& target)
{
	MessageQueue* queue = MessengerAccess::QueueOf(target);
	return queue != nullptr ? queue->Loop() : nullptr;
}

} // namespace tw
