// The instance lock between real processes: one holder at a time, and a
// waiter in a running loop that takes over when the holder ends, however it
// ends.
#include <LinuxAdditions.h>
#include <Messenger.h>

#include "TempDir.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uint32 kTaken = 'tken';

// A child process that takes the lock, says so on the pipe and then waits to
// be ended: by a signal, or by a byte on its standard input.
pid_t start_holder(const std::string& path, int* release)
{
	int ready[2], stop[2];
	if (pipe(ready) != 0 || pipe(stop) != 0)
		return -1;
	pid_t child = fork();
	if (child == 0) {
		// An application of this test process blocks the quit signals for
		// its loop; the holder takes them as any process does.
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		close(ready[0]);
		close(stop[1]);
		BInstanceLock lock(path.c_str());
		char answer = lock.TryAcquire() == B_OK ? 'y' : 'n';
		(void)!write(ready[1], &answer, 1);
		char byte;
		(void)!read(stop[0], &byte, 1);
		_exit(0);
	}
	close(ready[1]);
	close(stop[0]);
	char answer = 'n';
	(void)!read(ready[0], &answer, 1);
	close(ready[0]);
	*release = stop[1];
	return answer == 'y' ? child : -1;
}

} // namespace

TEST(InstanceLock, WaiterTakesOverWhenTheHolderEndsHoweverItEnds)
{
	struct Case {
		const char* how;
		int signal;  // 0: the holder exits on its own
	};
	const Case cases[] = {
		{"killed", SIGKILL},
		{"terminated", SIGTERM},
		{"exited", 0},
	};
	for (const Case& c : cases) {
		TempDir dir;
		std::string path = dir / "links.lock";
		int release = -1;
		pid_t holder = start_holder(path, &release);
		ASSERT_GT(holder, 0) << c.how;

		// The holder is recorded for those who wait.
		std::string recorded;
		std::ifstream(path) >> recorded;
		EXPECT_EQ(recorded, std::to_string(holder)) << c.how;

		BInstanceLock lock(path.c_str());
		EXPECT_EQ(lock.TryAcquire(), B_BUSY) << c.how;
		TestApp app;
		app.ready = [&](TestApp& self) {
			ASSERT_EQ(lock.AcquireWhenFree(BMessenger(&self), kTaken), B_OK);
			// Waiting runs the loop: nothing arrives while the holder lives.
			EXPECT_FALSE(lock.IsHeld());
			if (c.signal != 0)
				kill(holder, c.signal);
			else
				(void)!write(release, "x", 1);
		};
		app.received = [](TestApp& self, BMessage* message) {
			if (message->what == kTaken)
				self.Quit();
		};
		EXPECT_TRUE(app.RunFor(5)) << c.how << ": the waiter never took over";
		EXPECT_TRUE(lock.IsHeld()) << c.how;
		std::ifstream(path) >> recorded;
		EXPECT_EQ(recorded, std::to_string(getpid())) << c.how;
		close(release);
		waitpid(holder, nullptr, 0);
	}
}

TEST(InstanceLock, OneHolderAtATimeAndReleaseLetsTheNextIn)
{
	TempDir dir;
	std::string path = dir / "writers.lock";
	BInstanceLock first(path.c_str());
	BInstanceLock second(path.c_str());
	ASSERT_EQ(first.Acquire(), B_OK);
	EXPECT_EQ(second.TryAcquire(), B_BUSY);
	first.Release();
	EXPECT_EQ(second.TryAcquire(), B_OK);
	EXPECT_EQ(first.TryAcquire(), B_BUSY);

	// A lock file that cannot be made is an error, never a lock held.
	BInstanceLock nowhere((dir / "missing/x.lock").c_str());
	EXPECT_EQ(nowhere.TryAcquire(), B_ENTRY_NOT_FOUND);
	EXPECT_FALSE(nowhere.IsHeld());
}
