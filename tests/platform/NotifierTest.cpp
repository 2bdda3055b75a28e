// Event sources as objects: a notifier waits in its loop exactly while it
// lives, and the sources addressed to a messenger join the loop of its looper.
#include <File.h>
#include <NodeMonitor.h>

#include "EventLoop.h"
#include "MessageQueue.h"
#include "TempDir.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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

// A loop or a queue that another loop waits on with select() keeps its
// descriptor below FD_SETSIZE: with every number below the limit taken, it
// says so; with one freed, it moves there and still works.
TEST(Notifier, ALoopMovesItsDescriptorBelowALimit)
{
	struct rlimit limit;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
	if (limit.rlim_max < 1200)
		GTEST_SKIP() << "needs room for 1200 descriptors (the hard limit is " << limit.rlim_max
			<< ")";
	struct rlimit raised = limit;
	raised.rlim_cur = 1200;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

	// Every descriptor up to 1100 taken.
	std::vector<int> taken;
	int fd;
	while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1100)
		taken.push_back(fd);
	if (fd >= 0)
		taken.push_back(fd);
	{
		// A window's queue, which FLTK waits on, does the same; a message
		// posted before the move still wakes its reader after it.
		tw::MessageQueue queue;
		ASSERT_GE(queue.Descriptor(), 1024);
		EXPECT_EQ(queue.KeepBelow(1024), B_NO_MORE_FDS);
		ASSERT_EQ(queue.Post(BMessage('test'), nullptr), B_OK);
		int freed = taken.back();
		taken.pop_back();
		while (freed >= 1024) {
			close(freed);
			freed = taken.back();
			taken.pop_back();
		}
		close(freed);
		ASSERT_EQ(queue.KeepBelow(1024), B_OK);
		EXPECT_EQ(queue.Descriptor(), freed);
		struct pollfd ready = {queue.Descriptor(), POLLIN, 0};
		EXPECT_EQ(poll(&ready, 1, 0), 1);
		EXPECT_EQ(queue.Acknowledge(), 1u);
	}
	// The numbers below the limit are all taken again.
	while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) {
		taken.push_back(fd);
		if (fd >= 1024)
			break;
	}
	{
		tw::EventLoop loop;
		ASSERT_GE(loop.Descriptor(), 1024);
		EXPECT_EQ(loop.KeepBelow(1024), B_NO_MORE_FDS);
		// One number below the limit freed: the loop goes there.
		int freed = taken[taken.size() / 2];
		ASSERT_LT(freed, 1024);
		close(freed);
		taken.erase(taken.begin() + static_cast<long>(taken.size() / 2));
		ASSERT_EQ(loop.KeepBelow(1024), B_OK);
		EXPECT_EQ(loop.Descriptor(), freed);
		for (int each : taken)
			close(each);
		taken.clear();
		Pipe pipe;
		int calls = 0;
		tw::Notifier notifier(loop, pipe.ReadEnd(), [&] {
			calls++;
			pipe.Drain();
		});
		ASSERT_EQ(notifier.InitCheck(), B_OK);
		pipe.Fill();
		EXPECT_EQ(loop.RunOnce(1000), B_OK);
		EXPECT_EQ(calls, 1);
	}
	for (int each : taken)
		close(each);
	setrlimit(RLIMIT_NOFILE, &limit);
}
