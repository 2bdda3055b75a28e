// A looper owns a message queue and handles its messages one at a time on one
// thread. PostMessage may be called from any thread; everything else belongs to
// the looper's own thread.
#ifndef TW_LOOPER_H
#define TW_LOOPER_H

#include "Handler.h"
#include "OS.h"

#include <initializer_list>
#include <memory>
#include <vector>

class BMessage;
class BMessenger;
namespace tw { class EventLoop; class MessageQueue; }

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
	BMessage* CurrentMessage() const { return fCurrentMessage; }

protected:
	// For the platform's loop runners: dispatch, in order and one at a time,
	// the messages that wait when it is called. Returns false once the loop
	// has been asked to end.
	bool DispatchQueued();
	// For a loop that must handle nothing for a while (a modal box): leaves
	// the waiting messages for the next DispatchQueued but quiets the queue's
	// descriptor until more is posted. True when a waiting message addressed
	// to the looper itself has one of the quit codes.
	bool QuietQueue(std::initializer_list<uint32> quitCodes);
	bool IsQuitting() const { return fQuitting; }
	void SetThread(thread_id thread) { fThread = thread; }
	// The queue's descriptor, readable while messages wait.
	int QueueDescriptor() const;
	// The loop that serves this looper's queue, and with it the event sources
	// addressed to its messengers; null when none does.
	void SetEventLoop(tw::EventLoop* loop);

private:
	friend class BMessenger;
	bool HasHandler(const BHandler* handler) const;

	std::shared_ptr<tw::MessageQueue> fQueue;
	std::vector<BHandler*> fHandlers;
	thread_id fThread = -1;
	BMessage* fCurrentMessage = nullptr;
	bool fQuitting = false;
};

#endif
