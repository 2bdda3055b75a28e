// Helpers for tests that mount things: a private mount namespace for the test
// process, running mkfs and mount, and making labelled filesystem images.
//
// Every gtest case runs in its own process under ctest, so the namespace ends
// with the case and takes its mounts (and their loop devices) with it.
#ifndef TW_PRIVATE_MOUNTS_H
#define TW_PRIVATE_MOUNTS_H

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_mounts {

inline bool write_file(const char* path, const std::string& text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	close(fd);
	return ok;
}

// Root of the initial user namespace, who may set up loop devices (root in a
// user namespace of its own may not).
inline bool is_real_root()
{
	if (geteuid() != 0)
		return false;
	FILE* file = fopen("/proc/self/uid_map", "re");
	if (file == nullptr)
		return false;
	unsigned long inside = 1, outside = 1, count = 0;
	int fields = fscanf(file, "%lu %lu %lu", &inside, &outside, &count);
	fclose(file);
	return fields == 3 && inside == 0 && outside == 0 && count == 4294967295UL;
}

// Puts the process into a mount namespace of its own with every mount private,
// so that nothing it mounts is seen outside. As root that is all; otherwise in
// a user namespace of its own too (where it may mount tmpfs, but no loop
// devices). Must be called while the process has one thread. False and *why
// when the system allows neither.
inline bool enter_private_mount_namespace(std::string* why)
{
	static int entered = -1;
	static std::string reason;
	if (entered < 0) {
		entered = 0;
		uid_t uid = geteuid();
		gid_t gid = getegid();
		if (uid == 0 && unshare(CLONE_NEWNS) == 0)
			entered = 1;
		else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
			write_file("/proc/self/setgroups", "deny");
			write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
			write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
			entered = 1;
		} else
			reason = std::string("no private mount namespace: ") + strerror(errno);
		if (entered == 1 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
			reason = std::string("cannot make / private: ") + strerror(errno);
			entered = 0;
		}
	}
	if (entered != 1 && why != nullptr)
		*why = reason;
	return entered == 1;
}

// Runs a program with its output collected, every signal unblocked and at its
// default. Returns its exit status, or -1 when it could not run.
inline int run(const std::vector<std::string>& argv, std::string* output = nullptr)
{
	int pipeFds[2];
	if (pipe2(pipeFds, O_CLOEXEC) != 0)
		return -1;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
	posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	sigset_t none, all;
	sigemptyset(&none);
	sigfillset(&all);
	posix_spawnattr_setsigmask(&attributes, &none);
	posix_spawnattr_setsigdefault(&attributes, &all);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

	std::vector<char*> args;
	for (const std::string& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);
	pid_t pid;
	int result = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	close(pipeFds[1]);
	std::string text;
	char buffer[4096];
	ssize_t count;
	while ((count = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
		text.append(buffer, count);
	close(pipeFds[0]);
	if (output != nullptr)
		*output = text;
	if (result != 0)
		return -1;
	int status;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have_program(const char* name)
{
	for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin", "/usr/local/sbin"}) {
		std::string path = std::string(dir) + "/" + name;
		if (access(path.c_str(), X_OK) == 0)
			return true;
	}
	return false;
}

// A filesystem image of the given type and label at path; "" on success,
// otherwise why not.
inline std::string make_image(const std::string& type, const std::string& path,
	const std::string& label)
{
	std::vector<std::string> argv;
	long long size = 16LL << 20;
	if (type == "vfat") {
		// mkfs.vfat -C makes the file itself (size in KiB).
		argv = {"mkfs.vfat", "-C", path, "4096"};
		if (!label.empty())
			argv.insert(argv.end(), {"-n", label});
		size = 0;
	} else if (type == "ext4") {
		argv = {"mkfs.ext4", "-q", "-F"};
		if (!label.empty())
			argv.insert(argv.end(), {"-L", label});
		argv.push_back(path);
	} else if (type == "btrfs") {
		size = 128LL << 20;
		argv = {"mkfs.btrfs", "-q", "-f"};
		if (!label.empty())
			argv.insert(argv.end(), {"-L", label});
		argv.push_back(path);
	} else
		return "no image type " + type;
	if (!have_program(argv[0].c_str()))
		return argv[0] + " is not installed";
	if (size > 0 && truncate(path.c_str(), size) != 0) {
		int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
		if (fd < 0 || ftruncate(fd, size) != 0) {
			if (fd >= 0)
				close(fd);
			return "cannot make " + path + ": " + strerror(errno);
		}
		close(fd);
	}
	std::string output;
	if (run(argv, &output) != 0)
		return argv[0] + " failed: " + output;
	return std::string();
}

// Detaches whatever is still mounted at its paths when it goes, so that a test
// that fails half-way leaves a directory that can be removed. Declare it after
// the directory that holds the mount points.
class UnmountAtEnd {
public:
	explicit UnmountAtEnd(std::vector<std::string> paths) : fPaths(std::move(paths)) {}
	~UnmountAtEnd()
	{
		for (const std::string& path : fPaths) {
			while (umount2(path.c_str(), MNT_DETACH) == 0) {
			}
		}
	}

private:
	std::vector<std::string> fPaths;
};

inline dev_t st_dev_of(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_dev : (dev_t)-1;
}

} // namespace test_mounts

// In a test body: skips the test, saying why, unless the process is in a
// private mount namespace (entered here); LOOP_MOUNTS_OR_SKIP also needs root
// of the initial user namespace, who may set up loop devices ("needs root
// to " what).
#define ENTER_NAMESPACE_OR_SKIP()                                      \
	do {                                                               \
		std::string why_;                                              \
		if (!test_mounts::enter_private_mount_namespace(&why_))        \
			GTEST_SKIP() << why_;                                      \
	} while (false)

#define LOOP_MOUNTS_OR_SKIP(what)                                      \
	do {                                                               \
		if (!test_mounts::is_real_root())                              \
			GTEST_SKIP() << "needs root to " what;                     \
		ENTER_NAMESPACE_OR_SKIP();                                     \
	} while (false)

#endif
