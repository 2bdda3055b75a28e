// Threads and waiting for them. Each spawned thread stays in a table by id
// until someone waits for it, so that wait_for_thread can join it.
#include "Thread.h"

#include "Status.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

struct ThreadRecord {
	pthread_t handle;
	std::function<void()> body;
	std::string name;
	std::mutex lock;
	std::condition_variable started;
	thread_id id = -1;
};

std::mutex gTableLock;
std::map<thread_id, std::shared_ptr<ThreadRecord>> gThreads;

void* thread_main(void* data)
{
	// The record lives in the table until the thread has been joined.
	auto* record = static_cast<ThreadRecord*>(data);
	if (!record->name.empty())
		pthread_setname_np(pthread_self(), record->name.substr(0, 15).c_str());
	{
		std::lock_guard<std::mutex> hold(record->lock);
		record->id = gettid();
	}
	record->started.notify_one();
	std::function<void()> body = std::move(record->body);
	body();
	return nullptr;
}

} // namespace

namespace tw {

thread_id spawn_thread(std::function<void()> body, const char* name)
{
	auto record = std::make_shared<ThreadRecord>();
	record->body = std::move(body);
	record->name = name != nullptr ? name : "";

	// Held until the record is in the table, so a thread that ends at once
	// can still be waited for.
	std::unique_lock<std::mutex> table(gTableLock);

	// The new thread inherits this mask: no signal is ever delivered to it.
	sigset_t all, previous;
	sigfillset(&all);
	pthread_sigmask(SIG_BLOCK, &all, &previous);
	int error = pthread_create(&record->handle, nullptr, thread_main, record.get());
	pthread_sigmask(SIG_SETMASK, &previous, nullptr);
	if (error != 0)
		return status_from_errno(error);

	// pthread_t is not the kernel's id; the thread reports its own.
	std::unique_lock<std::mutex> hold(record->lock);
	record->started.wait(hold, [&] { return record->id >= 0; });
	thread_id id = record->id;
	hold.unlock();
	gThreads[id] = record;
	return id;
}

} // namespace tw

status_t wait_for_thread(thread_id thread, status_t* returnValue)
{
	std::shared_ptr<ThreadRecord> record;
	{
		std::lock_guard<std::mutex> hold(gTableLock);
		auto found = gThreads.find(thread);
		if (found == gThreads.end())
			return B_BAD_THREAD_ID;
		if (found->second->id == gettid())
			return B_NOT_ALLOWED;
		record = found->second;
		gThreads.erase(found);
	}
	int error = pthread_join(record->handle, nullptr);
	if (returnValue != nullptr)
		*returnValue = B_OK;
	return tw::status_from_errno(error);
}

thread_id find_thread(const char* name)
{
	return gettid();
}

uint32 real_time_clock()
{
	return static_cast<uint32>(time(nullptr));
}
