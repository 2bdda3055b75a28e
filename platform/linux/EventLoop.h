// One epoll set and the callbacks of its descriptors. Every event source of a
// loop (the message queue, signals, mount and node monitors) is one entry here.
// Used by one thread only: the one that runs it.
#ifndef TW_EVENT_LOOP_H
#define TW_EVENT_LOOP_H

#include "SupportDefs.h"

#include <functional>
#include <memory>
#include <unordered_map>

namespace tw {

class EventLoop {
public:
	using Callback = std::function<void()>;

	EventLoop();
	~EventLoop();
	EventLoop(const EventLoop&) = delete;
	EventLoop& operator=(const EventLoop&) = delete;

	status_t InitCheck() const { return fEpoll >= 0 ? B_OK : B_NO_INIT; }
	// Calls onReadable on this loop's thread whenever fd is readable. The fd
	// stays owned by the caller, who removes it before closing it.
	status_t Add(int fd, Callback onReadable);
	void Remove(int fd);

	// Waits up to timeoutMs (-1: for ever) for readable descriptors and runs
	// their callbacks. Returns B_TIMED_OUT when nothing became ready.
	status_t RunOnce(int timeoutMs = -1);

private:
	int fEpoll = -1;
	// Shared so that a callback that removes its own descriptor stays alive
	// while it runs.
	std::unordered_map<int, std::shared_ptr<Callback>> fCallbacks;
};

// The loop of the running application (be_app), or null.
EventLoop* application_loop();

} // namespace tw

#endif
