// system() and system_with_environment(): launch commands start clean even
// from a loop that blocks signals and holds descriptors, with the environment
// they are given.
#include <Application.h>
#include <LinuxAdditions.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
