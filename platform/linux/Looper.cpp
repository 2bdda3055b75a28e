// The platform's half of BLooper (its queue, made here, and the dispatch of
// what waits in it) and BMessenger, the address of a handler in that queue.
// The loop that waits on a queue is the application's epoll loop or a
// window's toolkit loop; both call DispatchQueued when the queue's descriptor
// is readable. The handlers and posting are the kits' (platform/kits).
#include "Looper.h"

#include "LooperAccess.h"
#include "Message.h"
#include "MessageQueue.h"
#include "Messenger.h"

#include <algorithm>
#include <stdio.h>

BLooper::BLooper(const char* name)
	: BHandler(name),
	  fQueue(std::make_shared<tw::MessageQueue>())
{
	fLooper = this;
	fHandlers.push_back(this);
}

BLooper::~BLooper()
{
	tw::LooperAccess::Queue(*this).Close();
	for (BHandler* handler : fHandlers) {
		if (handler != this)
			handler->fLooper = nullptr;
	}
}

namespace tw {

MessageQueue& LooperAccess::Queue(const BLooper& looper)
{
	// Every looper's queue is made by its constructor above.
	return static_cast<MessageQueue&>(*looper.fQueue);
}

bool LooperAccess::DispatchQueued(BLooper* looper)
{
	// One at a time, so that what waits behind the message being handled
	// stays in the queue, where a modal box looks for a request to quit. What
	// is posted meanwhile wakes the loop again.
	MessageQueue& queue = Queue(*looper);
	size_t waiting = queue.Acknowledge();
	for (size_t i = 0; i < waiting && !looper->fQuitting; i++) {
		std::optional<MessageQueue::Entry> entry = queue.TakeFirst();
		if (!entry)
			break;
		// A handler removed since the message was posted gets nothing.
		if (!looper->HasHandler(entry->handler))
			continue;
		looper->DispatchMessage(&entry->message, entry->handler);
	}
	// Standard output is fully buffered (BApplication): what these messages
	// printed goes out now, whichever loop dispatched them.
	fflush(stdout);
	return !looper->fQuitting;
}

bool LooperAccess::QuietQueue(BLooper* looper, std::initializer_list<uint32> quitCodes)
{
	bool quit = false;
	for (const MessageQueue::Waiting& waiting : Queue(*looper).Quiet()) {
		if (waiting.handler == looper
			&& std::find(quitCodes.begin(), quitCodes.end(), waiting.what) != quitCodes.end())
			quit = true;
	}
	return quit;
}

} // namespace tw

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
	const BLooper* target = looper;
	if (handler != nullptr)
		target = handler->Looper();
	status_t status = B_BAD_HANDLER;
	if (target != nullptr && (looper == nullptr || looper == target)) {
		fQueue = std::static_pointer_cast<tw::MessageQueue>(target->fQueue);
		fHandler = const_cast<BHandler*>(handler != nullptr ? handler : target);
		status = B_OK;
	}
	if (result != nullptr)
		*result = status;
}

bool BMessenger::IsValid() const
{
	return fQueue != nullptr && !fQueue->IsClosed();
}

status_t BMessenger::SendMessage(uint32 command) const
{
	BMessage message(command);
	return SendMessage(&message);
}

status_t BMessenger::SendMessage(const BMessage* message) const
{
	if (fQueue == nullptr)
		return B_BAD_PORT_ID;
	if (message == nullptr)
		return B_BAD_VALUE;
	return fQueue->Post(*message, fHandler);
}
