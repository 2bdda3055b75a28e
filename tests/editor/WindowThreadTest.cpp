// A shown window on a real X server: its own thread handles what other
// threads post, in order, and a quit from another thread ends that thread and
// the window object, also while an alert's box is up. Starts an Xvfb of its
// own when DISPLAY is unset.
#include <Alert.h>
#include <AppDefs.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <Window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// An X server for one test: the one DISPLAY names, or an Xvfb that picks a
// free display number and is stopped with the test.
class XServer {
public:
	XServer()
	{
		const char* display = getenv("DISPLAY");
		if (display != nullptr && display[0] != '\0') {
			fReady = true;
			return;
		}
		int numbers[2];
		if (pipe(numbers) != 0)
			return;
		fPid = fork();
		if (fPid == 0) {
			close(numbers[0]);
			std::string fd = std::to_string(numbers[1]);
			execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
				"-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
			_exit(127);
		}
		close(numbers[1]);
		std::string number;
		char c;
		while (fPid > 0 && read(numbers[0], &c, 1) == 1 && c != '\n')
			number += c;
		close(numbers[0]);
		if (!number.empty()) {
			setenv("DISPLAY", (":" + number).c_str(), 1);
			fReady = true;
		}
	}

	~XServer()
	{
		if (fPid > 0) {
			kill(fPid, SIGTERM);
			waitpid(fPid, nullptr, 0);
			unsetenv("DISPLAY");
		}
	}

	bool Ready() const { return fReady; }

private:
	pid_t fPid = -1;
	bool fReady = false;
};

// The process keeps its one display connection, so all tests share one
// server, stopped when the tests end.
XServer& test_server()
{
	static XServer server;
	return server;
}

// What the window saw, kept outside it: the window deletes itself.
struct Record {
	std::mutex lock;
	std::vector<int32> numbers;
	std::vector<thread_id> threads;
	std::promise<void> last;
	std::promise<void> destroyed;
};

class RecordingWindow : public BWindow {
public:
	explicit RecordingWindow(Record* record)
		: BWindow(BRect(50, 50, 250, 150), "Thread test", B_TITLED_WINDOW, 0),
		  fRecord(record)
	{
	}

	~RecordingWindow() override { fRecord->destroyed.set_value(); }

	void MessageReceived(BMessage* message) override
	{
		std::lock_guard<std::mutex> hold(fRecord->lock);
		fRecord->threads.push_back(find_thread(nullptr));
		int32 number;
		if (message->FindInt32("number", &number) == B_OK)
			fRecord->numbers.push_back(number);
		if (message->what == 'last')
			fRecord->last.set_value();
	}

private:
	Record* fRecord;
};

TEST(WindowThread, MessagesFromAnotherThreadRunOnTheWindowsThreadUntilItQuits)
{
	if (!test_server().Ready())
		GTEST_SKIP() << "needs an X server: DISPLAY is unset and Xvfb cannot be started";

	Record record;
	std::future<void> last = record.last.get_future();
	std::future<void> destroyed = record.destroyed.get_future();
	RecordingWindow* window = new RecordingWindow(&record);
	window->Show();
	thread_id thread = window->Thread();
	ASSERT_GT(thread, 0);
	EXPECT_NE(thread, find_thread(nullptr));
	BMessenger messenger(window);

	for (int32 i = 0; i < 200; i++) {
		BMessage message('numb');
		message.AddInt32("number", i);
		ASSERT_EQ(window->PostMessage(&message), B_OK);
	}
	ASSERT_EQ(messenger.SendMessage('last'), B_OK);
	ASSERT_EQ(last.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	{
		std::lock_guard<std::mutex> hold(record.lock);
		ASSERT_EQ(record.numbers.size(), 200u);
		for (int32 i = 0; i < 200; i++)
			EXPECT_EQ(record.numbers[i], i);
		for (thread_id handler : record.threads)
			EXPECT_EQ(handler, thread);
	}

	// From this thread Quit asks the window's thread, which ends and takes
	// the window object with it.
	window->Quit();
	status_t result;
	EXPECT_EQ(wait_for_thread(thread, &result), B_OK);
	EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_NE(messenger.SendMessage('late'), B_OK);
}

// Shows an alert for 'alrt' and records, in order, what Go returned and
// which numbers came.
class AlertingWindow : public BWindow {
public:
	explicit AlertingWindow(Record* record)
		: BWindow(BRect(50, 50, 250, 150), "Alert test", B_TITLED_WINDOW, 0),
		  fRecord(record)
	{
	}

	~AlertingWindow() override { fRecord->destroyed.set_value(); }

	void MessageReceived(BMessage* message) override
	{
		if (message->what == 'alrt') {
			fRecord->last.set_value();
			int32 result = (new BAlert("", "Waiting for a press", "OK"))->Go();
			std::lock_guard<std::mutex> hold(fRecord->lock);
			fRecord->numbers.push_back(1000 + result);
			return;
		}
		int32 number;
		std::lock_guard<std::mutex> hold(fRecord->lock);
		if (message->FindInt32("number", &number) == B_OK)
			fRecord->numbers.push_back(number);
	}

private:
	Record* fRecord;
};

// A request to quit closes the box unpressed (Go returns -1), and what was
// posted before it is still handled, after the box, in order: whether the
// request comes while the box is up or waits behind the message that opens
// it, and whether it is B_QUIT_REQUESTED, as the application sends it, or
// Quit from another thread.
TEST(WindowThread, AQuitClosesAnOpenAlertAndWhatWaitedIsHandled)
{
	if (!test_server().Ready())
		GTEST_SKIP() << "needs an X server: DISPLAY is unset and Xvfb cannot be started";

	for (bool waitForTheBox : {true, false}) {
		for (bool quitRequested : {true, false}) {
			SCOPED_TRACE(std::string(waitForTheBox ? "while the box is up" : "behind it")
				+ (quitRequested ? ", B_QUIT_REQUESTED" : ", Quit"));
			Record record;
			std::future<void> shown = record.last.get_future();
			std::future<void> destroyed = record.destroyed.get_future();
			AlertingWindow* window = new AlertingWindow(&record);
			window->Show();
			thread_id thread = window->Thread();
			BMessenger messenger(window);
			ASSERT_EQ(messenger.SendMessage('alrt'), B_OK);
			if (waitForTheBox) {
				ASSERT_EQ(shown.wait_for(std::chrono::seconds(20)), std::future_status::ready);
				// Time for the box to come up and its loop to run.
				std::this_thread::sleep_for(std::chrono::milliseconds(200));
			}
			BMessage number('numb');
			number.AddInt32("number", 7);
			ASSERT_EQ(messenger.SendMessage(&number), B_OK);
			if (quitRequested)
				ASSERT_EQ(messenger.SendMessage(B_QUIT_REQUESTED), B_OK);
			else
				window->Quit();

			ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
				<< "the box held the quit";
			status_t result;
			EXPECT_EQ(wait_for_thread(thread, &result), B_OK);
			std::lock_guard<std::mutex> hold(record.lock);
			EXPECT_EQ(record.numbers, (std::vector<int32>{1000 - 1, 7}));
		}
	}
}

} // namespace
