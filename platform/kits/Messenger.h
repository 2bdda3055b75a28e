// The address of a handler in a looper. A messenger can outlive its looper:
// sending then fails with B_BAD_PORT_ID. Safe to use from any thread.
#ifndef TW_MESSENGER_H
#define TW_MESSENGER_H

#include "SupportDefs.h"

#include <memory>

class BHandler;
class BLooper;
class BMessage;
namespace tw { class MessageQueue; struct MessengerAccess; }

class BMessenger {
public:
	BMessenger() = default;
	// Addresses handler in its looper, or looper itself when handler is null.
	explicit BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
		status_t* result = nullptr);

	bool IsValid() const;
	bool operator==(const BMessenger& other) const
	{
		return fQueue == other.fQueue && fHandler == other.fHandler;
	}
	status_t SendMessage(uint32 command) const;
	status_t SendMessage(const BMessage* message) const;

private:
	// How the platform reaches the queue behind a messenger.
	friend struct tw::MessengerAccess;

	std::shared_ptr<tw::MessageQueue> fQueue;
	BHandler* fHandler = nullptr;
};

#endif
