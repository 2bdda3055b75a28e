// BHandler, BLooper and BMessenger: queues, handlers and addresses. The loop
// that waits on a queue is the application's epoll loop or a window's toolkit
// loop; both call DispatchQueued when the queue's descriptor is readable.
#include "Looper.h"

#include "AppDefs.h"
#include "Message.h"
#include "MessageQueue.h"
#include "Messenger.h"

#include <algorithm>

BHandler::BHandler(const char* name)
	: fName(name != nullptr ? name : "")
{
}

BHandler::~BHandler()
{
	if (fLooper != nullptr && fLooper != this)
		fLooper->RemoveHandler(this);
}

void BHandler::MessageReceived(BMessage* message)
{
}

BLooper::BLooper(const char* name)
	: BHandler(name),
	  fQueue(std::make_shared<tw::MessageQueue>())
{
	fLooper = this;
	fHandlers.push_back(this);
}

BLooper::~BLooper()
{
	fQueue->Close();
	for (BHandler* handler : fHandlers) {
		if (handler != this)
			handler->fLooper = nullptr;
	}
}

status_t BLooper::PostMessage(uint32 command)
{
	BMessage message(command);
	return PostMessage(&message);
}

status_t BLooper::PostMessage(const BMessage* message, BHandler* handler)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	return fQueue->Post(*message, handler != nullptr ? handler : this);
}

void BLooper::AddHandler(BHandler* handler)
{
	if (handler == nullptr || handler->fLooper == this)
		return;
	if (handler->fLooper != nullptr)
		handler->fLooper->RemoveHandler(handler);
	fHandlers.push_back(handler);
	handler->fLooper = this;
}

bool BLooper::RemoveHandler(BHandler* handler)
{
	if (handler == this)
		return false;
	auto found = std::find(fHandlers.begin(), fHandlers.end(), handler);
	if (found == fHandlers.end())
		return false;
	fHandlers.erase(found);
	handler->fLooper = nullptr;
	return true;
}

bool BLooper::HasHandler(const BHandler* handler) const
{
	return std::find(fHandlers.begin(), fHandlers.end(), handler) != fHandlers.end();
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (message->what == B_QUIT_REQUESTED && handler == this) {
		if (QuitRequested())
			Quit();
		return;
	}
	handler->MessageReceived(message);
}

bool BLooper::QuitRequested()
{
	return true;
}

void BLooper::Quit()
{
	fQuitting = true;
}

bool BLooper::DispatchQueued()
{
	// One at a time, so that what waits behind the message being handled
	// stays in the queue, where a modal box looks for a request to quit. What
	// is posted meanwhile wakes the loop again.
	size_t waiting = fQueue->Acknowledge();
	for (size_t i = 0; i < waiting && !fQuitting; i++) {
		std::optional<tw::MessageQueue::Entry> entry = fQueue->TakeFirst();
		if (!entry)
			break;
		// A handler removed since the message was posted gets nothing.
		if (!HasHandler(entry->handler))
			continue;
		fCurrentMessage = &entry->message;
		DispatchMessage(&entry->message, entry->handler);
		fCurrentMessage = nullptr;
	}
	return !fQuitting;
}

bool BLooper::QuietQueue(std::initializer_list<uint32> quitCodes)
{
	bool quit = false;
	for (const tw::MessageQueue::Waiting& waiting : fQueue->Quiet()) {
		if (waiting.handler == this
			&& std::find(quitCodes.begin(), quitCodes.end(), waiting.what) != quitCodes.end())
			quit = true;
	}
	return quit;
}

int BLooper::QueueDescriptor() const
{
	return fQueue->Descriptor();
}

void BLooper::SetEventLoop(tw::EventLoop* loop)
{
	fQueue->SetLoop(loop);
}

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
	const BLooper* target = looper;
	if (handler != nullptr)
		target = handler->Looper();
	status_t status = B_BAD_HANDLER;
	if (target != nullptr && (looper == nullptr || looper == target)) {
		fQueue = target->fQueue;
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
