// The application loop: messages from other threads, quit signals, threads.
#include <AppDefs.h>
#include <Application.h>
#include <Messenger.h>
#include <OS.h>

#include "EventLoop.h"
#include "LooperAccess.h"
#include "TestApp.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

class QuitCounter : public TestApp {
public:
	int quitRequests = 0;
	bool QuitRequested() override
	{
		quitRequests++;
		return true;
	}
};

} // namespace

TEST(Loop, MessagesFromAnotherThreadArriveInOrder)
{
	TestApp app;
	const int kCount = 2000;
	thread_id sender = -1;
	app.ready = [&](TestApp& self) {
		BMessenger target(&self);
		sender = tw::spawn_thread([target] {
			for (int i = 0; i < kCount; i++) {
				BMessage message('test');
				message.AddInt32("index", i);
				target.SendMessage(&message);
			}
		}, "sender");
	};
	app.received = [&](TestApp& self, BMessage*) {
		if (self.messages.size() == kCount)
			self.Quit();
	};
	ASSERT_TRUE(app.RunFor(10));
	ASSERT_EQ(wait_for_thread(sender, nullptr), B_OK);
	for (int i = 0; i < kCount; i++) {
		int32 index = -1;
		app.messages[i].FindInt32("index", &index);
		ASSERT_EQ(index, i);
	}
	// Waiting again for a thread that was waited for returns at once.
	EXPECT_EQ(wait_for_thread(sender, nullptr), B_BAD_THREAD_ID);
}

// A message posted while the loop is awake, by one of its own callbacks or by
// another thread, is handled before the loop sleeps again, with no write to
// the queue's descriptor; one posted while it sleeps still wakes it.
TEST(Loop, MessagesPostedWhileTheLoopIsAwakeAreHandledBeforeItSleeps)
{
	TestApp app;
	int pipeFds[2];
	ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
	std::unique_ptr<tw::Notifier> readable;
	bool signalledByCallback = true;
	thread_id sender = -1, later = -1;
	app.ready = [&](TestApp& self) {
		BMessenger target(&self);
		// As the mount watch does: a descriptor's callback posts.
		readable = std::make_unique<tw::Notifier>(*tw::loop_of(target), pipeFds[0], [&, target] {
			char byte;
			(void)!read(pipeFds[0], &byte, 1);
			target.SendMessage('cbck');
			pollfd queue = {tw::LooperAccess::QueueDescriptor(self), POLLIN, 0};
			signalledByCallback = poll(&queue, 1, 0) == 1;
		});
		ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
	};
	app.received = [&](TestApp& self, BMessage* message) {
		BMessenger target(&self);
		if (message->what == 'cbck') {
			// Another thread posts while this handler runs, and is waited for.
			sender = tw::spawn_thread([target] { target.SendMessage('thrd'); }, "sender");
			wait_for_thread(sender, nullptr);
		} else if (message->what == 'thrd') {
			// And again once the loop has gone to sleep.
			later = tw::spawn_thread([target] {
				usleep(50000);
				target.SendMessage('late');
			}, "later");
		} else if (message->what == 'late')
			self.Quit();
	};
	EXPECT_TRUE(app.RunFor(10)) << app.messages.size() << " messages";
	if (later >= 0)
		wait_for_thread(later, nullptr);
	readable.reset();
	close(pipeFds[0]);
	close(pipeFds[1]);
	EXPECT_FALSE(signalledByCallback) << "a post from the loop's own callback wrote to the queue";
	ASSERT_EQ(app.messages.size(), 3u);
	EXPECT_EQ(app.messages[0].what, (uint32)'cbck');
	EXPECT_EQ(app.messages[1].what, (uint32)'thrd');
	EXPECT_EQ(app.messages[2].what, (uint32)'late');
}

TEST(Loop, QuitSignalsBecomeQuitRequests)
{
	for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
		QuitCounter app;
		app.ready = [&](TestApp&) { kill(getpid(), signal); };
		EXPECT_TRUE(app.RunFor(5)) << "signal " << signal;
		EXPECT_EQ(app.quitRequests, 1) << "signal " << signal;
	}
}

TEST(Loop, QuitRequestedDecidesAndQuitFromAnotherThreadEnds)
{
	class Refusing : public TestApp {
	public:
		int asked = 0;
		bool QuitRequested() override
		{
			asked++;
			return false;
		}
	} app;
	thread_id helper = -1;
	app.ready = [&](TestApp& self) {
		self.PostMessage(B_QUIT_REQUESTED);
		helper = tw::spawn_thread([&] {
			usleep(50 * 1000);
			app.Quit();
		}, "quitter");
		self.PostMessage('ping');
	};
	EXPECT_TRUE(app.RunFor(5));
	EXPECT_EQ(app.asked, 1);
	wait_for_thread(helper, nullptr);
}

TEST(Loop, MessengerOutlivesItsLooper)
{
	BMessenger messenger;
	{
		TestApp app;
		messenger = BMessenger(&app);
		EXPECT_TRUE(messenger.IsValid());
	}
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage('late'), B_BAD_PORT_ID);
}
