// The two C library calls that this platform replaces for the whole process,
// as the original system library did: system() and strerror().
//
// system(): a shell command run to its end, without what this process holds;
// and system_with_environment(), a Linux addition, the same with variables
// added for the child. start_shell() starts such a child without waiting for
// it, for the platform's command watch (ChildWatch.cpp).
//
// The application blocks the quit signals to read them from a signalfd, and a
// child inherits the signal mask, so the C library's system() would start every
// launch command with SIGTERM and SIGINT blocked (and with SIGINT and SIGQUIT
// ignored while it waits). posix_spawn is no way out either: it leaves the C
// library's own two signals ignored in the child. So the child is forked by
// hand and, before it runs the shell, resets every disposition and the mask
// with the raw system calls (the C library refuses its own signals) and closes
// every descriptor above standard error.
#include "LinuxAdditions.h"
#include "Shell.h"
#include "Status.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

// The kernel's struct sigaction, which the raw call takes.
struct KernelSigaction {
	void (*handler)(int);
	unsigned long flags;
	void (*restorer)();
	unsigned long mask;
};

// Runs in the forked child: only system calls from here on.
[[noreturn]] void run_shell(char* const argv[], char* const envp[])
{
	KernelSigaction standard = {SIG_DFL, 0, nullptr, 0};
	for (int sig = 1; sig <= 64; sig++) {
		if (sig != SIGKILL && sig != SIGSTOP)
			syscall(SYS_rt_sigaction, sig, &standard, nullptr, sizeof(standard.mask));
	}
	unsigned long none = 0;
	syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(none));
	syscall(SYS_close_range, 3U, ~0U, 0U);
	execve("/bin/sh", argv, envp);
	_exit(127);
}

// The length of the name in "NAME=value", or of the whole entry without "=".
size_t name_length(const char* entry)
{
	const char* equals = strchr(entry, '=');
	return equals != nullptr ? (size_t)(equals - entry) : strlen(entry);
}

bool same_name(const char* a, const char* b)
{
	size_t length = name_length(a);
	return length == name_length(b) && strncmp(a, b, length) == 0;
}

pid_t fork_shell(const char* command, char* const envp[])
{
	char shell[] = "sh";
	char dashC[] = "-c";
	char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};

	// No signal handler may run in the child before its dispositions are reset.
	sigset_t all, previous;
	sigfillset(&all);
	pthread_sigmask(SIG_BLOCK, &all, &previous);
	// Our own output first: the command writes to the same standard output.
	fflush(stdout);
	pid_t child = fork();
	if (child == 0)
		run_shell(argv, envp);
	int forkError = errno;
	pthread_sigmask(SIG_SETMASK, &previous, nullptr);
	errno = forkError;
	return child;
}

// The process's environment with the changes of environment: built before
// the fork, since the child of a process with threads may only make system
// calls. The process's own environment is never changed.
std::vector<char*> changed_environment(const char* const* environment)
{
	std::vector<char*> envp;
	for (char** entry = environ; *entry != nullptr; entry++) {
		bool replaced = false;
		for (const char* const* added = environment; added != nullptr && *added != nullptr;
			added++)
			replaced = replaced || same_name(*entry, *added);
		if (!replaced)
			envp.push_back(*entry);
	}
	for (const char* const* added = environment; added != nullptr && *added != nullptr; added++) {
		if (strchr(*added, '=') != nullptr)
			envp.push_back(const_cast<char*>(*added));
	}
	envp.push_back(nullptr);
	return envp;
}

int wait_for_child(pid_t child)
{
	if (child < 0)
		return -1;
	int status;
	while (waitpid(child, &status, 0) < 0) {
		if (errno != EINTR)
			return -1;
	}
	return status;
}

} // namespace

pid_t tw::start_shell(const char* command, const char* const* environment)
{
	std::vector<char*> envp = changed_environment(environment);
	return fork_shell(command, envp.data());
}

extern "C" int system(const char* command)
{
	// As in the C library: a null command asks whether a shell is there.
	if (command == nullptr)
		return 1;
	return wait_for_child(fork_shell(command, environ));
}

extern "C" int system_with_environment(const char* command, const char* const* environment)
{
	if (command == nullptr)
		return 1;
	return wait_for_child(tw::start_shell(command, environment));
}

// Replaces the C library's strerror for the whole process, as the original
// system library does: errno values keep their usual texts, and a status code
// gives the text of the errno it stands for, so B_FILE_EXISTS reads
// "File exists".
extern "C" char* strerror(int code)
{
	static thread_local char unknown[48];
	int error = code;
	if (code < 0) {
		if (const char* text = tw::status_text(code))
			return const_cast<char*>(text);
		error = tw::errno_from_status(code);
		if (error == 0) {
			snprintf(unknown, sizeof(unknown), "Unknown error (0x%x)", static_cast<unsigned>(code));
			return unknown;
		}
	}
	const char* text = strerrordesc_np(error);
	if (text == nullptr) {
		snprintf(unknown, sizeof(unknown), "Unknown error %d", error);
		return unknown;
	}
	return const_cast<char*>(text);
}
