// system() and system_with_environment(): launch commands start clean even
// from a loop that blocks signals and holds descriptors, with the environment
// they are given.
#include <Application.h>
#include <LinuxAdditions.h>

#include "TempDir.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

TEST(Shell, CommandRunsWithNoSignalBlockedOrIgnoredAndNoInheritedDescriptor)
{
	TempDir dir;
	BApplication app("application/x-vnd.Tarnwick-test");  // blocks the quit signals
	signal(SIGUSR1, SIG_IGN);
	int leaked = open("/dev/null", O_RDONLY);  // a descriptor without close-on-exec
	ASSERT_GE(leaked, 3);

	std::string command = "grep -E '^Sig(Blk|Ign)' /proc/self/status >'" + (dir / "status")
		+ "'; ls /proc/self/fd >'" + (dir / "fds") + "'; exit 3";
	int status = system(command.c_str());
	close(leaked);
	signal(SIGUSR1, SIG_DFL);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 3);

	std::ifstream statusFile(dir / "status");
	std::stringstream masks;
	masks << statusFile.rdbuf();
	EXPECT_EQ(masks.str(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

	// ls itself holds one descriptor for the directory it lists.
	std::ifstream fdsFile(dir / "fds");
	std::string fd, all;
	while (fdsFile >> fd)
		all += fd + " ";
	EXPECT_EQ(all, "0 1 2 3 ");
}

TEST(Shell, NullCommandAsksForTheShell)
{
	EXPECT_EQ(system(nullptr), 1);
}

// The added variables reach the command only; a bare name removes one that the
// process has, and the process's own environment stays as it was.
TEST(Shell, EnvironmentIsAddedForTheCommandOnly)
{
	TempDir dir;
	setenv("TW_TEST_KEPT", "kept", 1);
	setenv("TW_TEST_REPLACED", "old", 1);
	setenv("TW_TEST_REMOVED", "old", 1);
	const char* environment[] = {"TW_TEST_REPLACED=new value", "TW_TEST_REMOVED",
		"TW_TEST_ADDED=line one\nline two", "TW_TEST_EMPTY=", "TW_TEST_ABSENT", nullptr};
	std::string command = "printf '[%s]' \"${TW_TEST_KEPT-unset}\" \"${TW_TEST_REPLACED-unset}\" "
		"\"${TW_TEST_REMOVED-unset}\" \"${TW_TEST_ADDED-unset}\" \"${TW_TEST_EMPTY-unset}\" "
		"\"${TW_TEST_ABSENT-unset}\" >'" + (dir / "env") + "'";
	int status = system_with_environment(command.c_str(), environment);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);

	std::ifstream envFile(dir / "env");
	std::stringstream seen;
	seen << envFile.rdbuf();
	EXPECT_EQ(seen.str(), "[kept][new value][unset][line one\nline two][][unset]");
	EXPECT_STREQ(getenv("TW_TEST_REPLACED"), "old");
	EXPECT_STREQ(getenv("TW_TEST_REMOVED"), "old");
	EXPECT_EQ(getenv("TW_TEST_ADDED"), nullptr);

	// No list: the process's environment as it is.
	status = system_with_environment(
		"test \"$TW_TEST_KEPT\" = kept && test -z \"${TW_TEST_ADDED+x}\"", nullptr);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	unsetenv("TW_TEST_KEPT");
	unsetenv("TW_TEST_REPLACED");
	unsetenv("TW_TEST_REMOVED");
}

// start_command(): the command runs beside the loop, which is told how each
// one ended, once; a child of the process that is not one of
// its commands stays for its own parent to wait for.
TEST(Shell, CommandsNotWaitedForAreReapedOneByOneFromTheLoop)
{
	struct Case {
		const char* command;
		const char* field; // "exit status" or "signal"
		int32 value;
	};
	const Case cases[] = {
		{"exit 0", "exit status", 0},
		{"sleep 0.1; exit 3", "exit status", 3},
		{"sleep 0.2; kill -TERM $$", "signal", SIGTERM},
		{"sleep 0.3; no-such-command-for-tarnwick 2>/dev/null", "exit status", 127},
	};
	const size_t count = sizeof(cases) / sizeof(cases[0]);

	pid_t sibling = fork();
	ASSERT_GE(sibling, 0);
	if (sibling == 0)
		_exit(7);

	TestApp app;
	app.ready = [&](TestApp& self) {
		for (size_t i = 0; i < count; i++) {
			BMessage ended('done');
			ended.AddInt32("case", static_cast<int32>(i));
			ASSERT_EQ(start_command(cases[i].command, nullptr, BMessenger(&self), ended), B_OK);
		}
	};
	app.received = [&](TestApp& self, BMessage*) {
		if (self.messages.size() == count)
			self.Quit();
	};
	ASSERT_TRUE(app.RunFor(10));
	// Told once each, whatever order a loaded machine ends them in.
	std::vector<int> told(count, 0);
	for (const BMessage& message : app.messages) {
		int32 index = -1, value = -1, status = -1;
		EXPECT_EQ(message.what, uint32('done'));
		ASSERT_EQ(message.FindInt32("case", &index), B_OK);
		ASSERT_TRUE(index >= 0 && static_cast<size_t>(index) < count);
		const Case& c = cases[index];
		told[index]++;
		EXPECT_EQ(message.FindInt32(c.field, &value), B_OK) << c.command;
		EXPECT_EQ(value, c.value) << c.command;
		EXPECT_EQ(message.FindInt32("status", &status), B_OK);
		EXPECT_EQ(status == 0, index == 0) << c.command;
	}
	EXPECT_EQ(told, std::vector<int>(count, 1));
	// No zombie of ours is left, and the sibling is still there to be waited for.
	int status = -1;
	EXPECT_EQ(waitpid(sibling, &status, 0), sibling);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The loop goes while a command runs: the command is not stopped, and no
// message is sent for it.
TEST(Shell, CommandOutlivesItsLoop)
{
	TempDir dir;
	std::string marker = dir / "ran";
	std::string command = "sleep 0.2; touch '" + marker + "'";
	{
		TestApp app;
		ASSERT_EQ(start_command(command.c_str(), nullptr, BMessenger(&app), BMessage('done')),
			B_OK);
	}
	EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command was waited for";
	int status = -1;
	ASSERT_GT(wait(&status), 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(access(marker.c_str(), F_OK), 0);

	// A messenger without a loop: nothing starts.
	EXPECT_EQ(start_command("touch x", nullptr, BMessenger(), BMessage('done')), B_NO_INIT);
}
