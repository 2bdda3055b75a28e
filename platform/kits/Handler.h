// A handler receives the messages that its looper takes off the queue.
#ifndef TW_HANDLER_H
#define TW_HANDLER_H

#include "SupportDefs.h"

#include <string>

class BLooper;
class BMessage;

class BHandler {
public:
	explicit BHandler(const char* name = nullptr);
	virtual ~BHandler();

	// Called on the looper's thread for every message addressed to this handler
	// that the looper does not handle itself. The default does nothing.
	virtual void MessageReceived(BMessage* message);

	BLooper* Looper() const { return fLooper; }
	const char* Name() const { return fName.c_str(); }

private:
	friend class BLooper;
	BLooper* fLooper = nullptr;
	std::string fName;
};

#endif
