// The program's threads. A thread_id is the kernel's id of the thread, so it
// can be found in /proc/PID/task.
#ifndef TW_THREAD_H
#define TW_THREAD_H

#include "OS.h"

#include <functional>

namespace tw {

// Starts body on a new thread with every signal blocked (the application reads
// its signals from a signalfd). Returns its id, or a negative status code.
thread_id spawn_thread(std::function<void()> body, const char* name);

} // namespace tw

#endif
