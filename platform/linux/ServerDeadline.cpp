// call_with_server_deadline: work that may wait on a FUSE or network server,
// run on worker threads so that the caller waits for it a bounded time.
//
// Workers are made as needed and kept; a worker whose call outlives its
// deadline is left to it (it waits in the kernel until the server answers or
// the process ends: such a wait ends at SIGKILL, which exit sends every other
// thread) and serves again once its call returns. The shared state is never
// freed, so that a worker still waiting at exit finds it.
#include "LinuxAdditions.h"

#include "CurrentVolumes.h"
#include "Thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

// Long enough for a lookup on a slow network share; short enough that a
// quit request is honoured within a second.
constexpr std::chrono::milliseconds kDeadline(500);
// While another call is held past its deadline a server is known to hang:
// calls on healthy filesystems take microseconds, and every further call on
// the hung one costs the agent only this.
constexpr std::chrono::milliseconds kDeadlineWhileHung(50);

struct Call {
	std::function<status_t()> work;
	std::function<void()> undo;
	std::string key;
	status_t result = B_OK;
	bool started = false;
	bool done = false;
	bool abandoned = false;
};

struct Workers {
	std::mutex lock;
	std::condition_variable work;     // for idle workers
	std::condition_variable finished; // for callers
	std::deque<std::shared_ptr<Call>> queue;
	int idle = 0;
	int held = 0;                     // calls past their deadline, still running
	std::multiset<std::string> heldKeys;
};

Workers& workers()
{
	static Workers* shared = new Workers;
	return *shared;
}

void serve(Workers& w)
{
	std::unique_lock<std::mutex> hold(w.lock);
	for (;;) {
		w.idle++;
		w.work.wait(hold, [&] { return !w.queue.empty(); });
		w.idle--;
		std::shared_ptr<Call> call = std::move(w.queue.front());
		w.queue.pop_front();
		call->started = true;
		hold.unlock();
		status_t result = call->work();
		hold.lock();
		if (!call->abandoned) {
			call->result = result;
			call->done = true;
			w.finished.notify_all();
			continue;
		}
		w.held--;
		if (!call->key.empty())
			w.heldKeys.erase(w.heldKeys.find(call->key));
		if (call->undo) {
			hold.unlock();
			call->undo();
			hold.lock();
		}
	}
}

} // namespace

status_t call_with_server_deadline(std::function<status_t()> work, const char* key,
	std::function<void()> undo)
{
	// Nothing that a server answers is mounted: nothing can hold the call.
	if (!tw::CurrentVolumes::MayWaitOnServer())
		return work();
	Workers& w = workers();
	auto call = std::make_shared<Call>();
	call->work = std::move(work);
	call->undo = std::move(undo);
	call->key = key != nullptr ? key : "";

	std::unique_lock<std::mutex> hold(w.lock);
	if (!call->key.empty() && w.heldKeys.count(call->key) != 0)
		return B_TIMED_OUT;
	w.queue.push_back(call);
	if (w.idle < (int)w.queue.size()) {
		thread_id worker = tw::spawn_thread([&w] { serve(w); }, "served call");
		if (worker < 0) {
			w.queue.pop_back();
			return worker;
		}
	}
	w.work.notify_one();

	auto deadline = std::chrono::steady_clock::now()
		+ (w.held > 0 ? kDeadlineWhileHung : kDeadline);
	if (w.finished.wait_until(hold, deadline, [&] { return call->done; }))
		return call->result;
	if (!call->started) {
		// Not begun (every worker is busy): it never will be.
		for (auto at = w.queue.begin(); at != w.queue.end(); ++at) {
			if (*at == call) {
				w.queue.erase(at);
				break;
			}
		}
		return B_TIMED_OUT;
	}
	call->abandoned = true;
	w.held++;
	if (!call->key.empty())
		w.heldKeys.insert(call->key);
	return B_TIMED_OUT;
}
