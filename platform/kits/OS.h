// Threads and the parts of the system library that the program uses.
#ifndef TW_OS_H
#define TW_OS_H

#include "SupportDefs.h"

typedef int32 thread_id;

// Returns when the thread has ended; at once with B_BAD_THREAD_ID when there is
// no such thread of this process (it ended and was waited for, or never was).
status_t wait_for_thread(thread_id thread, status_t* returnValue);

// The id of the calling thread.
thread_id find_thread(const char* name);

// Like the original system library, this platform replaces two C library calls
// for the whole process (declared as usual in <stdlib.h> and <string.h>):
// system() runs the command through /bin/sh with every signal unblocked and at
// its default and with none of our descriptors inherited, and strerror() knows
// the status codes of Errors.h as well as errno values.

// Linux addition: system() with the child's environment changed. Each entry of
// the null-terminated list is "NAME=value", which sets NAME for the command, or
// a bare "NAME", which removes it; the calling process's environment is never
// touched (another thread may be reading it). A null list adds nothing.
int system_with_environment(const char* command, const char* const* environment);

#endif
