// The application: the looper that runs on the process's main thread.
//
// Run() waits on the message queue, the quit signals (SIGTERM, SIGINT and
// SIGHUP become B_QUIT_REQUESTED), and the mount and node monitors addressed
// to this looper. The constructor blocks those signals, so it must run before
// any other thread is started. Standard output becomes fully buffered: the
// loops flush it once they have handled what woke them, and before a command
// runs, so that a burst of lines is one write.
#ifndef TW_APPLICATION_H
#define TW_APPLICATION_H

#include "Looper.h"
#include "Messenger.h"
#include "Roster.h"

#include <memory>

namespace tw { class EventLoop; }

class BApplication : public BLooper {
public:
	explicit BApplication(const char* signature);
	~BApplication() override;

	// Calls ReadyToRun once, then handles messages until the application
	// quits; returns on the calling thread.
	thread_id Run();
	// On the loop's thread the loop ends after the current message; from any
	// other thread this asks the loop to end.
	void Quit() override;
	virtual void ReadyToRun();
	void DispatchMessage(BMessage* message, BHandler* handler) override;

	status_t GetAppInfo(app_info* info) const;

private:
	void DispatchSignals();

	std::unique_ptr<tw::EventLoop> fLoop;
	std::string fSignature;
	int fSignalFd = -1;
};

extern BApplication* be_app;

#endif
