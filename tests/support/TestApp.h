// A real application loop for tests: runs a scenario from ReadyToRun, keeps
// every message that reaches MessageReceived, and quits on its own after a
// deadline so that no test can hang.
#ifndef TW_TEST_APP_H
#define TW_TEST_APP_H

#include <Application.h>
#include <Message.h>

#include "EventLoop.h"

#include <functional>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

class TestApp : public BApplication {
public:
	TestApp() : BApplication("application/x-vnd.Tarnwick-test") {}

	std::function<void(TestApp&)> ready;
	// Called for each message; Quit() from here ends the run.
	std::function<void(TestApp&, BMessage*)> received;
	std::vector<BMessage> messages;
	bool timedOut = false;

	// Runs the loop for at most seconds; false when the deadline ended it.
	bool RunFor(double seconds)
	{
		fDeadline = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
		itimerspec when = {};
		when.it_value.tv_sec = static_cast<time_t>(seconds);
		when.it_value.tv_nsec = static_cast<long>((seconds - when.it_value.tv_sec) * 1e9);
		timerfd_settime(fDeadline, 0, &when, nullptr);
		{
			tw::Notifier deadline(*tw::loop_of(BMessenger(this)), fDeadline, [this] {
				timedOut = true;
				Quit();
			});
			Run();
		}
		close(fDeadline);
		return !timedOut;
	}

	void ReadyToRun() override
	{
		if (ready)
			ready(*this);
	}

	void MessageReceived(BMessage* message) override
	{
		messages.push_back(*message);
		if (received)
			received(*this, message);
	}

private:
	int fDeadline = -1;
};

#endif
