// The queue behind a looper, as the portable half of the kits sees it: where
// a message is posted. The platform makes the queue (tw::MessageQueue in
// platform/linux), so the kits post through this interface and never call
// into the platform.
#ifndef TW_LOOPER_QUEUE_H
#define TW_LOOPER_QUEUE_H

#include "SupportDefs.h"

class BHandler;
class BMessage;

namespace tw {

class LooperQueue {
public:
	// Queues a copy of the message for handler; safe from any thread.
	// B_BAD_PORT_ID once the queue is closed.
	virtual status_t Post(const BMessage& message, BHandler* handler) = 0;

protected:
	~LooperQueue() = default;
};

} // namespace tw

#endif
