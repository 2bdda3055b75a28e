// The portable half of BLooper: its handlers, posting to its queue and the
// dispatch of one message. The queue itself, and the loops that wait on it,
// are the platform's (platform/linux/Looper.cpp).
#include "Looper.h"

#include "AppDefs.h"
#include "LooperQueue.h"
#include "Message.h"

#include <algorithm>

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
