// system(): a shell command run to its end, without what this process holds.
//
// The application blocks the quit signals to read them from a signalfd, and a
// child inherits the signal mask, so the C library's system() would start every
// launch command with SIGTERM and SIGINT blocked (and with SIGINT and SIGQUIT
// ignored while it waits). This version resets the mask and every disposition
// in the child, closes every descriptor above standard error, and waits
// without touching the parent's signal handling.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

extern "C" int system(const char* command)
{
	// As in the C library: a null command asks whether a shell is there.
	if (command == nullptr)
		return 1;

	posix_spawnattr_t attributes;
	if (posix_spawnattr_init(&attributes) != 0)
		return -1;
	sigset_t none, all;
	sigemptyset(&none);
	sigfillset(&all);
	posix_spawnattr_setsigmask(&attributes, &none);
	posix_spawnattr_setsigdefault(&attributes, &all);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// Our descriptors are all close-on-exec; this also catches any that a
	// library opened without it.
	posix_spawn_file_actions_addclosefrom_np(&actions, 3);

	char shell[] = "sh";
	char dashC[] = "-c";
	char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
	pid_t child;
	int error = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	if (error != 0) {
		errno = error;
		return -1;
	}

	int status;
	while (waitpid(child, &status, 0) < 0) {
		if (errno != EINTR)
			return -1;
	}
	return status;
}
