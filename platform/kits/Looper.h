// A looper owns a message queue and handles its messages one at a time on one
// thread. PostMessage may be called from any thread; everything else belongs to
// the looper's own thread.
#ifndef TW_LOOPER_H
#define TW_LOOPER_H

#include "Handler.h"
#include "OS.h"

#include <memory>
#include <vector>

class BMessage;
class BMessenger;
namespace tw { class LooperQueue; struct LooperAccess; }

class BLooper : public BHandler {
public:
	explicit BLooper(const char* name = nullptr);
	~BLooper() override;

	// Queues a copy of the message for handler (the looper itself when null).
	// B_BAD_PORT_ID once the looper has quit.
	status_t PostMessage(uint32 command);
	status_t PostMessage(const BMessage* message, BHandler* handler = nullptr);

	// Messages to handler then go through this looper's queue (the platform's
	// mount watch queues its second step behind the messages it sent).
	void AddHandler(BHandler* handler);
	bool RemoveHandler(BHandler* handler);

	// B_QUIT_REQUESTED asks QuitRequested() and quits when it agrees; every
	// other message goes to the handler's MessageReceived.
	virtual void DispatchMessage(BMessage* message, BHandler* handler);
	virtual bool QuitRequested();
	// Ends the loop after the message being handled.
	virtual void Quit();

	// The thread that runs the loop, or -1 before it runs.
	thread_id Thread() const { return fThread; }

private:
	// The platform's loop runners reach the queue through tw::LooperAccess
	// (platform/linux/LooperAccess.h).
	friend class BMessenger;
	friend struct tw::LooperAccess;
	bool HasHandler(const BHandler* handler) const;

	std::shared_ptr<tw::LooperQueue> fQueue;
	std::vector<BHandler*> fHandlers;
	thread_id fThread = -1;
	bool fQuitting = false;
};

#endif
