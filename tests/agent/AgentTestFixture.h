// The fixture of the agent's tests: a scratch settings directory (also its
// runtime directory, so that each test's agent manages its own links), rules
// written as the editor saves them, synthetic volume records, and a run of
// the agent over a scenario with its exact output.
#ifndef TW_TEST_AGENT_TEST_FIXTURE_H
#define TW_TEST_AGENT_TEST_FIXTURE_H

#include "TW_app.h"
#include "TW_settings.h"

#include "AgentRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace agent_test {

struct Rule {
	const char* vol;
	const char* target;
	const char* link;
	const char* launch;
	bool active;
};

inline fs_info volume(const char* name, int32 dev, uint32 flags = B_FS_IS_PERSISTENT)
{
	fs_info info = {};
	info.dev = dev;
	info.flags = flags;
	strncpy(info.volume_name, name, sizeof(info.volume_name) - 1);
	return info;
}

class AgentTest : public testing::Test {
protected:
	void SetUp() override
	{
		setenv("XDG_CONFIG_HOME", fDir.Path().c_str(), 1);
		// The agent of every test manages its own links: the lock is in the
		// settings directory, whatever the runtime directory.
		setenv("XDG_RUNTIME_DIR", fDir.Path().c_str(), 1);
	}

	void WriteRules(const std::vector<Rule>& rules, BMessage* extra = nullptr)
	{
		BMessage settings = extra != nullptr ? *extra : BMessage();
		for (const Rule& rule : rules) {
			settings.AddString("vol", rule.vol);
			if (rule.target != nullptr)
				settings.AddString("target", rule.target);
			settings.AddString("link", rule.link);
			settings.AddString("launch", rule.launch);
			settings.AddBool("active", rule.active);
		}
		ASSERT_EQ(SaveSettings(settings), B_OK);
	}

	std::string Run(std::function<void(Agent&)> scenario)
	{
		Agent agent(std::move(scenario));
		agent.Run();
		return agent.output;
	}

	std::string Path(const char* leaf) { return fDir / leaf; }
	bool IsLink(const char* leaf)
	{
		struct stat info;
		return lstat(Path(leaf).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
	}

	TempDir fDir;
};

} // namespace agent_test

#endif
