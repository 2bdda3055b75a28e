// The agent as the program runs it: its real ready sequence, then a scenario
// whose standard output is kept, then quit.
#ifndef TW_TEST_AGENT_RUN_H
#define TW_TEST_AGENT_RUN_H

#include "TW_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <errno.h>
#include <sys/wait.h>
#include <functional>
#include <string>
#include <utility>

class Agent : public TW_app {
public:
	explicit Agent(std::function<void(Agent&)> scenario)
		: TW_app(true), fScenario(std::move(scenario)) {}

	// The agent's run, then the end of every command it started: the agent
	// does not wait for them, and once its loop has gone nothing reaps them.
	// The test process starts no other children of its own meanwhile.
	thread_id Run()
	{
		thread_id thread = TW_app::Run();
		while (wait(nullptr) > 0 || errno == EINTR) {
		}
		return thread;
	}

	void ReadyToRun() override
	{
		TW_app::ReadyToRun();
		testing::internal::CaptureStdout();
		fScenario(*this);
		fflush(stdout);
		output = testing::internal::GetCapturedStdout();
		Quit();
	}

	// What the scenario printed.
	std::string output;

private:
	std::function<void(Agent&)> fScenario;
};

#endif
