// The agent as the program runs it: its real ready sequence, then a scenario
// whose standard output is kept, then quit.
#ifndef TW_TEST_AGENT_RUN_H
#define TW_TEST_AGENT_RUN_H

#include "TW_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

class Agent : public TW_app {
public:
	explicit Agent(std::function<void(Agent&)> scenario)
		: TW_app(true), fScenario(std::move(scenario)) {}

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
