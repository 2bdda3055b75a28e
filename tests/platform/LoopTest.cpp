// The application loop: messages from other threads, quit signals, threads.
#include <AppDefs.h>
#include <Application.h>
#include <Messenger.h>
#include <OS.h>

#include "TestApp.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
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
