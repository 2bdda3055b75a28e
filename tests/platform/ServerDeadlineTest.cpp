// call_with_server_deadline: work that outlives its deadline is left to run
// alone, a key still held fails at once, and a late work's undo runs when it
// ends.
#include "LinuxAdditions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A work that waits until released, as a call waits on a server.
struct Gate {
	std::mutex lock;
	std::condition_variable changed;
	bool open = false;
	bool undone = false;
	int runs = 0;

	void Open()
	{
		std::lock_guard<std::mutex> hold(lock);
		open = true;
		changed.notify_all();
	}
};

} // namespace

TEST(ServerDeadlineTest, WorkThatAnswersGivesItsStatus)
{
	int seen = 0;
	EXPECT_EQ(call_with_server_deadline([&seen] {
		seen = 7;
		return B_FILE_EXISTS;
	}), B_FILE_EXISTS);
	EXPECT_EQ(seen, 7) << "the work ended before the call returned";
}

TEST(ServerDeadlineTest, AHeldWorkIsLeftAndUndoneWhenItEnds)
{
	auto gate = std::make_shared<Gate>();
	auto held = [gate] {
		std::unique_lock<std::mutex> hold(gate->lock);
		gate->runs++;
		gate->changed.wait(hold, [&] { return gate->open; });
		return B_OK;
	};
	auto undo = [gate] {
		std::lock_guard<std::mutex> hold(gate->lock);
		gate->undone = true;
		gate->changed.notify_all();
	};
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(call_with_server_deadline(held, "silent server", undo), B_TIMED_OUT);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

	// The same key while the first is held: not run at all.
	EXPECT_EQ(call_with_server_deadline(held, "silent server", undo), B_TIMED_OUT);
	// Other work still gets a worker of its own and its answer.
	EXPECT_EQ(call_with_server_deadline([] { return B_OK; }, "healthy"), B_OK);
	{
		std::lock_guard<std::mutex> hold(gate->lock);
		EXPECT_EQ(gate->runs, 1);
		EXPECT_FALSE(gate->undone);
	}

	gate->Open();
	{
		std::unique_lock<std::mutex> hold(gate->lock);
		EXPECT_TRUE(gate->changed.wait_for(hold, std::chrono::seconds(10),
			[&] { return gate->undone; })) << "the late work's undo did not run";
	}
	// Once it has ended, the key may be asked again.
	bool ran = false;
	for (int i = 0; i < 100 && !ran; i++) {
		ran = call_with_server_deadline([] { return B_OK; }, "silent server") == B_OK;
		if (!ran)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(ran);
}
