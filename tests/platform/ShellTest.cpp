// system(): launch commands start clean even from a loop that blocks signals
// and holds descriptors.
#include <Application.h>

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
