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

// The time of day: seconds since 1970-01-01 00:00 UTC.
uint32 real_time_clock();

// Like the original system library, this platform replaces two C library calls
// for the whole process (declared as usual in <stdlib.h> and <string.h>; both
// in platform/linux/system_strerror.cpp): system() runs the command through
// the shell with every signal unblocked and at its default and with none of
// our descriptors inherited, and strerror() knows the status codes of Errors.h
// as well as errno values.

#endif
