// Starting a shell command in a child process, as system() does, for callers
// that do not wait for it there.
#ifndef TW_SHELL_H
#define TW_SHELL_H

#include <sys/types.h>

namespace tw {

// Starts command through /bin/sh -c in a child with every signal disposition
// and the signal mask reset, no descriptor above standard error, and the
// process's environment changed as system_with_environment() describes.
// Returns the child's process id, or -1 with errno set. The caller reaps it.
pid_t start_shell(const char* command, const char* const* environment);

} // namespace tw

#endif
