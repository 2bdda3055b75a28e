// One epoll set and the sources that wait in it. A source is a Notifier: an
// object that joins its loop when it is made and leaves it when it goes, so
// that a descriptor is in a loop exactly as long as its owner wants it there.
// A loop and its notifiers belong to one thread: the one that runs the loop.
#ifndef TW_EVENT_LOOP_H
#define TW_EVENT_LOOP_H

#include "SupportDefs.h"

#include <functional>
#include <stdint.h>
#include <map>
#include <memory>
#include <typeindex>
#include <unordered_map>

class BMessenger;

namespace tw {

class EventLoop;
class MessageQueue;

// Calls onReadable on the loop's thread whenever fd is readable, from its
// construction to its destruction. The descriptor stays owned by the caller,
// who closes it only after the notifier has gone. A notifier whose loop went
// first stays inert.
class Notifier {
public:
	using Callback = std::function<void()>;

	Notifier(EventLoop& loop, int fd, Callback onReadable);
	// Called for the epoll events given instead (EPOLLPRI: the mount table's
	// change on a mountinfo file, which is always readable).
	Notifier(EventLoop& loop, int fd, uint32_t events, Callback onReady);
	~Notifier();
	Notifier(const Notifier&) = delete;
	Notifier& operator=(const Notifier&) = delete;

	// B_OK while the descriptor waits in the loop.
	status_t InitCheck() const { return fStatus; }
	int Descriptor() const { return fFd; }

private:
	friend class EventLoop;

	EventLoop* fLoop;
	int fFd;
	uint32_t fEvents;
	// Shared so that a callback that destroys its own notifier stays alive
	// while it runs.
	std::shared_ptr<Callback> fCallback;
	status_t fStatus = B_NO_INIT;
};

class EventLoop {
public:
	EventLoop();
	~EventLoop();
	EventLoop(const EventLoop&) = delete;
	EventLoop& operator=(const EventLoop&) = delete;

	status_t InitCheck() const { return fEpoll >= 0 ? B_OK : B_NO_INIT; }

	// The epoll descriptor, readable while a source is: for running this
	// loop inside another one.
	int Descriptor() const { return fEpoll; }
	// Moves the descriptor below limit (a loop that waits with select()
	// takes none above FD_SETSIZE); B_NO_MORE_FDS when every lower number is
	// taken. Before any source joins.
	status_t KeepBelow(int limit);

	// Waits up to timeoutMs (-1: for ever) for readable descriptors and runs
	// their callbacks. Returns B_TIMED_OUT when nothing became ready.
	status_t RunOnce(int timeoutMs = -1);

	// A queue that this loop's runner reads (null: none). The loop is its
	// reader awake (MessageQueue::Awake) from each wake-up until it is about
	// to sleep again: what is posted meanwhile, by a callback of this loop
	// (the mount watch's messages) or by another thread, costs no write to
	// the queue's descriptor and no further wait. dispatch handles what waits
	// after the callbacks of each round; RunOnce does not sleep while
	// anything waits. The queue's descriptor must still wait in the loop, for
	// posts while the loop sleeps.
	void ServeQueue(MessageQueue* queue, std::function<void()> dispatch);

	// The one T of this loop, made from the loop on first use and destroyed
	// with it, before the loop's descriptors go: for a source that serves
	// every caller on a loop through one descriptor, as the node monitor does.
	template <class T>
	T& Service()
	{
		std::shared_ptr<void>& slot = fServices[std::type_index(typeid(T))];
		if (!slot)
			slot = std::make_shared<T>(*this);
		return *static_cast<T*>(slot.get());
	}

private:
	friend class Notifier;
	status_t Attach(Notifier* notifier);
	void Detach(Notifier* notifier);

	int fEpoll = -1;
	MessageQueue* fQueue = nullptr;
	std::function<void()> fDispatch;
	std::unordered_map<int, Notifier*> fNotifiers;
	std::map<std::type_index, std::shared_ptr<void>> fServices;
};

// The loop that serves the looper of target, or null when that looper has
// gone or is served by no loop of this kind (a window's looper runs in the
// toolkit's loop). Event sources addressed to a messenger join this loop.
EventLoop* loop_of(const BMessenger& target);

} // namespace tw

#endif
