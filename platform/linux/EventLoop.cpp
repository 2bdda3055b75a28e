// tw::EventLoop over epoll.
#include "EventLoop.h"

#include "Application.h"
#include "Status.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

namespace tw {

EventLoop::EventLoop()
{
	fEpoll = epoll_create1(EPOLL_CLOEXEC);
}

EventLoop::~EventLoop()
{
	if (fEpoll >= 0)
		close(fEpoll);
}

status_t EventLoop::Add(int fd, Callback onReadable)
{
	if (fEpoll < 0)
		return B_NO_INIT;
	if (fd < 0 || !onReadable)
		return B_BAD_VALUE;
	epoll_event event = {};
	event.events = EPOLLIN;
	event.data.fd = fd;
	if (epoll_ctl(fEpoll, EPOLL_CTL_ADD, fd, &event) != 0)
		return status_from_errno(errno);
	fCallbacks[fd] = std::make_shared<Callback>(std::move(onReadable));
	return B_OK;
}

void EventLoop::Remove(int fd)
{
	if (fCallbacks.erase(fd) > 0)
		epoll_ctl(fEpoll, EPOLL_CTL_DEL, fd, nullptr);
}

status_t EventLoop::RunOnce(int timeoutMs)
{
	if (fEpoll < 0)
		return B_NO_INIT;
	epoll_event events[16];
	int count = epoll_wait(fEpoll, events, 16, timeoutMs);
	if (count < 0)
		return errno == EINTR ? B_OK : status_from_errno(errno);
	if (count == 0)
		return B_TIMED_OUT;
	for (int i = 0; i < count; i++) {
		// An earlier callback of this round may have removed this descriptor.
		auto found = fCallbacks.find(events[i].data.fd);
		if (found == fCallbacks.end())
			continue;
		std::shared_ptr<Callback> callback = found->second;
		(*callback)();
	}
	return B_OK;
}

EventLoop* application_loop()
{
	return be_app != nullptr ? be_app->EventLoop() : nullptr;
}

} // namespace tw
