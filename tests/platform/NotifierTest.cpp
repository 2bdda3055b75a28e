// Event sources as objects: a notifier waits in its loop exactly while it
// lives, and the sources addressed to a messenger join the loop of its looper.
#include <File.h>
#include <NodeMonitor.h>

#include "EventLoop.h"
#include "TempDir.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

struct Pipe {
	int fds[2] = {-1, -1};
	Pipe() { EXPECT_EQ(pipe(fds), 0); }
	~Pipe()
	{
		close(fds[0]);
		close(fds[1]);
	}
	int ReadEnd() const { return fds[0]; }
	void Fill() const { ASSERT_EQ(write(fds[1], "x", 1), 1); }
	void Drain() const
	{
		char byte;
		ASSERT_EQ(read(fds[0], &byte, 1), 1);
	}
};

} // namespace

TEST(Notifier, WaitsInTheLoopExactlyWhileItLives)
{
	tw::EventLoop loop;
	Pipe pipe;
	int calls = 0;
	auto notifier = std::make_unique<tw::Notifier>(loop, pipe.ReadEnd(), [&] {
		calls++;
		pipe.Drain();
	});
	ASSERT_EQ(notifier->InitCheck(), B_OK);

	pipe.Fill();
	EXPECT_EQ(loop.RunOnce(1000), B_OK);
	EXPECT_EQ(calls, 1);

	notifier.reset();
	pipe.Fill();
	EXPECT_EQ(loop.RunOnce(50), B_TIMED_OUT);
	EXPECT_EQ(calls, 1);
}

TEST(Notifier, RefusesWhatCannotWait)
{
	tw::EventLoop loop;
	Pipe pipe;
	int calls = 0;
	tw::Notifier first(loop, pipe.ReadEnd(), [&] {
		calls++;
		pipe.Drain();
	});
	ASSERT_EQ(first.InitCheck(), B_OK);
	struct Case {
		const char* what;
		int fd;
		bool callback;
		status_t expected; // B_ERROR: any error
	} cases[] = {
		{"no descriptor", -1, true, B_BAD_VALUE},
		{"no callback", pipe.ReadEnd(), false, B_BAD_VALUE},
		{"a descriptor that already waits", pipe.ReadEnd(), true, B_BUSY},
		{"a closed descriptor", 999, true, B_ERROR},
	};
	for (const Case& c : cases) {
		tw::Notifier refused(loop, c.fd, c.callback ? tw::Notifier::Callback([] {}) : nullptr);
		if (c.expected == B_ERROR)
			EXPECT_NE(refused.InitCheck(), B_OK) << c.what;
		else
			EXPECT_EQ(refused.InitCheck(), c.expected) << c.what;
	}
	// The refused ones, gone again, took nothing from the first.
	pipe.Fill();
	EXPECT_EQ(loop.RunOnce(1000), B_OK);
	EXPECT_EQ(calls, 1);
}

// A callback may end its own notifier and one that is ready in the same
// round; the one that went gets no call.
TEST(Notifier, ACallbackEndsItsOwnAndAnotherOfTheSameRound)
{
	tw::EventLoop loop;
	Pipe a;
	Pipe b;
	std::unique_ptr<tw::Notifier> first;
	std::unique_ptr<tw::Notifier> second;
	int calls = 0;
	auto end_both = [&] {
		calls++;
		first.reset();
		second.reset();
	};
	first = std::make_unique<tw::Notifier>(loop, a.ReadEnd(), end_both);
	second = std::make_unique<tw::Notifier>(loop, b.ReadEnd(), end_both);
	a.Fill();
	b.Fill();
	EXPECT_EQ(loop.RunOnce(1000), B_OK);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(loop.RunOnce(50), B_TIMED_OUT);
}

TEST(Notifier, OneThatOutlivesItsLoopStaysInert)
{
	Pipe pipe;
	auto loop = std::make_unique<tw::EventLoop>();
	tw::Notifier notifier(*loop, pipe.ReadEnd(), [] {});
	ASSERT_EQ(notifier.InitCheck(), B_OK);
	loop.reset();
	// Its destructor must not reach the loop that went (the sanitizer build
	// would report it).
}

// The loop of a messenger is its looper's while that looper lives. Node
// watches are made per loop, so an application that follows another in the
// same process watches with a loop of its own and gets its own changes.
TEST(Notifier, SourcesJoinTheLoopOfTheTargetsLooper)
{
	TempDir dir;
	std::string path = dir / "watched";
	std::ofstream(path) << "first";
	BMessenger gone;
	for (int round = 0; round < 2; round++) {
		TestApp app;
		BMessenger target(&app);
		EXPECT_NE(tw::loop_of(target), nullptr);
		BFile file(path.c_str(), B_READ_ONLY);
		node_ref node;
		ASSERT_EQ(file.GetNodeRef(&node), B_OK);
		app.ready = [&](TestApp& self) {
			ASSERT_EQ(watch_node(&node, B_WATCH_STAT, &self), B_OK);
			std::ofstream(path) << "round " << round;
		};
		app.RunFor(0.3);
		ASSERT_EQ(app.messages.size(), 1u) << "round " << round;
		int32 opcode = -1;
		app.messages[0].FindInt32("opcode", &opcode);
		EXPECT_EQ(opcode, B_STAT_CHANGED);
		gone = target;
	}
	EXPECT_EQ(tw::loop_of(gone), nullptr);
	node_ref node;
	ASSERT_EQ(BFile(path.c_str(), B_READ_ONLY).GetNodeRef(&node), B_OK);
	EXPECT_EQ(watch_node(&node, B_WATCH_STAT, gone), B_NO_INIT);
	EXPECT_EQ(stop_watching(gone), B_OK);
}
