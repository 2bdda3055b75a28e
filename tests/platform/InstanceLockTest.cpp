// The instance lock between real processes: one holder at a time, a waiter
// in a running loop that takes over when the holder ends, however it ends,
// and a lock that stays one whatever becomes of its path.
#include <LinuxAdditions.h>
#include <Messenger.h>

#include "TempDir.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

namespace {

std::string recorded_holder(const std::string& path)
{
	std::string recorded;
	std::ifstream(path) >> recorded;
	return recorded;
}

} // namespace

TEST(InstanceLock, AskingWhetherItIsHeldTakesAndMakesNothing)
{
	TempDir dir;
	std::string path = dir / "links.lock";
	bool held = true;
	EXPECT_EQ(BInstanceLock::IsLockedAt(path.c_str(), &held), B_OK);
	EXPECT_FALSE(held);
	EXPECT_FALSE(std::filesystem::exists(path)) << "asking made the lock file";
	held = true;
	EXPECT_EQ(BInstanceLock::IsLockedAt((dir / "missing/links.lock").c_str(), &held), B_OK);
	EXPECT_FALSE(held);
	EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "asking made the directory";

	int release = -1;
	pid_t holder = start_holder(path, &release);
	ASSERT_GT(holder, 0);
	EXPECT_EQ(BInstanceLock::IsLockedAt(path.c_str(), &held), B_OK);
	EXPECT_TRUE(held);
	// Asked many times, the lock stays the holder's: no answer ever took it.
	for (int i = 0; i < 100; i++)
		BInstanceLock::IsLockedAt(path.c_str(), &held);
	BInstanceLock other(path.c_str());
	EXPECT_EQ(other.TryAcquire(), B_BUSY);
	kill(holder, SIGKILL);
	waitpid(holder, nullptr, 0);
	close(release);
	EXPECT_EQ(BInstanceLock::IsLockedAt(path.c_str(), &held), B_OK);
	EXPECT_FALSE(held) << "a killed holder's lock still counts";

	std::filesystem::remove(path);
	std::filesystem::create_directory(path);
	EXPECT_EQ(BInstanceLock::IsLockedAt(path.c_str(), &held), B_IS_A_DIRECTORY);
}

TEST(InstanceLock, TheHolderTakesItAgainWhereverThePathNowLeads)
{
	struct Case {
		const char* what;
		std::function<void(const std::string& path, const std::string& dir)> change;
		status_t expected;
	};
	const Case cases[] = {
		{"left alone", [](const std::string&, const std::string&) {}, B_OK},
		{"deleted", [](const std::string& path, const std::string&) { unlink(path.c_str()); },
			B_OK},
		{"renamed over",
			[](const std::string& path, const std::string& dir) {
				std::ofstream(dir + "/copy") << "1\n";
				rename((dir + "/copy").c_str(), path.c_str());
			},
			B_OK},
		{"a symbolic link",
			[](const std::string& path, const std::string& dir) {
				unlink(path.c_str());
				ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), path.c_str()), 0);
			},
			B_LINK_LIMIT},
		{"a pipe",
			[](const std::string& path, const std::string&) {
				unlink(path.c_str());
				mkfifo(path.c_str(), 0600);
			},
			B_BAD_VALUE},
		{"a directory",
			[](const std::string& path, const std::string&) {
				unlink(path.c_str());
				mkdir(path.c_str(), 0700);
			},
			B_IS_A_DIRECTORY},
	};
	for (const Case& c : cases) {
		TempDir dir;
		std::string path = dir / "links.lock";
		BInstanceLock lock(path.c_str());
		ASSERT_EQ(lock.TryAcquire(), B_OK) << c.what;
		c.change(path, dir.Path());
		EXPECT_EQ(lock.Reassert(), c.expected) << c.what;
		// Held still: anew at the path, or the old file while nothing can be
		// made there.
		EXPECT_TRUE(lock.IsHeld()) << c.what;
		EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << c.what;
		if (c.expected != B_OK) {
			std::filesystem::remove(path);
			EXPECT_EQ(lock.Reassert(), B_OK) << c.what << ", put right";
		}
		bool held = false;
		EXPECT_EQ(BInstanceLock::IsLockedAt(path.c_str(), &held), B_OK) << c.what;
		EXPECT_TRUE(held) << c.what << ": the file at the path is not locked";
		EXPECT_EQ(recorded_holder(path), std::to_string(getpid())) << c.what;
		BInstanceLock other(path.c_str());
		EXPECT_EQ(other.TryAcquire(), B_BUSY) << c.what;
	}

	// The lock file deleted: while the holder lives, another process does not
	// take the free file at the path before the holder takes it again.
	TempDir dir;
	std::string settings = dir / "settings";
	std::string path = settings + "/links.lock";
	mkdir(settings.c_str(), 0700);
	BInstanceLock lock(path.c_str());
	ASSERT_EQ(lock.TryAcquire(), B_OK);
	unlink(path.c_str());
	int release = -1;
	EXPECT_EQ(start_holder(path, &release), -1) << "another took the lock from a living holder";
	// The child that said no waits for its pipe to close.
	close(release);
	waitpid(-1, nullptr, 0);
	EXPECT_EQ(lock.Reassert(), B_OK);

	// The whole directory replaced, another process took the lock in the new
	// one first: the holder lets its own go.
	rename(settings.c_str(), (dir / "old").c_str());
	mkdir(settings.c_str(), 0700);
	pid_t other = start_holder(path, &release);
	ASSERT_GT(other, 0);
	EXPECT_EQ(lock.Reassert(), B_BUSY);
	EXPECT_FALSE(lock.IsHeld());
	close(release);
	waitpid(other, nullptr, 0);
}

TEST(InstanceLock, AWaiterFollowsThePathButLeavesItToALivingHolder)
{
	TempDir dir;
	std::string path = dir / "links.lock";
	int release = -1;
	pid_t holder = start_holder(path, &release);
	ASSERT_GT(holder, 0);
	BInstanceLock lock(path.c_str());
	ASSERT_EQ(lock.TryAcquire(), B_BUSY);

	// The path comes to name a new file, which nobody holds, while the
	// holder lives: the waiter follows it, but takes it only once the holder
	// has ended, which a timer brings about a while later.
	bool heldBeforeTheEnd = false;
	int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
	std::unique_ptr<tw::Notifier> end;
	TestApp app;
	app.ready = [&](TestApp& self) {
		ASSERT_EQ(lock.AcquireWhenFree(BMessenger(&self), kTaken), B_OK);
		std::ofstream(dir / "copy") << holder << "\n";
		rename((dir / "copy").c_str(), path.c_str());
		itimerspec when = {};
		when.it_value.tv_nsec = 300 * 1000 * 1000;
		timerfd_settime(timer, 0, &when, nullptr);
		end = std::make_unique<tw::Notifier>(*tw::loop_of(BMessenger(&self)), timer, [&] {
			heldBeforeTheEnd = lock.IsHeld();
			end.reset();
			kill(holder, SIGKILL);
		});
	};
	app.received = [](TestApp& self, BMessage* message) {
		int32 error;
		if (message->what == kTaken && message->FindInt32("error", &error) != B_OK)
			self.Quit();
	};
	EXPECT_TRUE(app.RunFor(5)) << "the waiter never took over";
	EXPECT_FALSE(heldBeforeTheEnd) << "the waiter took the lock from a living holder";
	EXPECT_TRUE(lock.IsHeld());
	bool held = false;
	EXPECT_EQ(BInstanceLock::IsLockedAt(path.c_str(), &held), B_OK);
	EXPECT_TRUE(held) << "the waiter holds a file the path no longer names";
	EXPECT_EQ(recorded_holder(path), std::to_string(getpid()));
	close(timer);
	close(release);
	waitpid(holder, nullptr, 0);
}

TEST(InstanceLock, AWaiterSaysWhyItCannotTakeItAndTakesItOnceItCan)
{
	TempDir dir;
	std::string path = dir / "links.lock";
	mkdir(path.c_str(), 0700);
	BInstanceLock lock(path.c_str());
	ASSERT_EQ(lock.TryAcquire(), B_IS_A_DIRECTORY);
	std::vector<status_t> errors;
	TestApp app;
	app.ready = [&](TestApp& self) {
		ASSERT_EQ(lock.AcquireWhenFree(BMessenger(&self), kTaken), B_OK);
	};
	app.received = [&](TestApp& self, BMessage* message) {
		int32 error;
		if (message->what != kTaken)
			return;
		if (message->FindInt32("error", &error) != B_OK) {
			self.Quit();
			return;
		}
		errors.push_back(error);
		// Told once; the directory goes and the lock is taken.
		rmdir(path.c_str());
	};
	EXPECT_TRUE(app.RunFor(5)) << "the waiter never took the lock";
	EXPECT_EQ(errors, std::vector<status_t>{B_IS_A_DIRECTORY});
	EXPECT_TRUE(lock.IsHeld());
	EXPECT_EQ(recorded_holder(path), std::to_string(getpid()));
}
