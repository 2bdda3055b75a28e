// tw-bench-mount: how long after mount(2) and umount2(2) are called, and after
// they return, a watcher has reacted, for a running Tarnwick (its link appears, then goes) and for
// `findmnt --poll` (it prints its line), both watching the same mounts.
//
//   tw-bench-mount DEVICE FSTYPE MOUNTPOINT LINK COUNT [--no-findmnt]
//   tw-bench-mount --tmpfs DIRECTORY FIRST COUNT
//
// The device (a loop device set up once) is mounted at the mount point and
// unmounted again COUNT times; the agent must run already, with an active rule
// that links LINK while the device's volume is mounted. The link's directory
// is watched with inotify, findmnt's standard output through a pipe; every
// wake-up is stamped with CLOCK_MONOTONIC as it arrives. Prints one summary
// line per figure (median and 99th percentile in microseconds).
//
// --tmpfs mounts COUNT small tmpfs filesystems at DIRECTORY/t<FIRST>... to
// fill the mount table, without a process per mount.
//
// Needs root in a private mount namespace (run it under `unshare -m`).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Longest wait for one reaction before the run counts as failed.
const int kTimeoutMs = 10000;

int64_t now_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The watchers' reactions, stamped by a thread of its own the moment they are
// reported, so that one that comes before mount(2) or umount2(2) has returned
// is timed right.
class Reactions {
public:
	~Reactions()
	{
		fStop = true;
		if (fThread.joinable())
			fThread.join();
		if (fFindmntPid > 0) {
			kill(fFindmntPid, SIGTERM);
			waitpid(fFindmntPid, nullptr, 0);
		}
	}

	bool WatchLink(const std::string& link)
	{
		size_t slash = link.rfind('/');
		fLinkName = link.substr(slash + 1);
		std::string directory = slash == 0 ? "/" : link.substr(0, slash);
		fEpoll = epoll_create1(EPOLL_CLOEXEC);
		fInotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
		return fEpoll >= 0 && fInotify >= 0
			&& inotify_add_watch(fInotify, directory.c_str(), IN_CREATE | IN_DELETE) >= 0
			&& Add(fInotify);
	}

	// findmnt --poll for the one mount point, one line per event,
	// line-buffered.
	bool StartFindmnt(const char* mountPoint)
	{
		int pipeFds[2];
		if (pipe2(pipeFds, O_CLOEXEC) != 0)
			return false;
		pid_t pid = fork();
		if (pid < 0)
			return false;
		if (pid == 0) {
			dup2(pipeFds[1], STDOUT_FILENO);
			execlp("stdbuf", "stdbuf", "-oL", "findmnt", "--poll", "--noheadings", "--raw",
				"--output", "ACTION,TARGET", "--mountpoint", mountPoint, (char*)nullptr);
			_exit(127);
		}
		close(pipeFds[1]);
		fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
		fFindmnt = pipeFds[0];
		fFindmntPid = pid;
		return Add(fFindmnt);
	}

	bool HasFindmnt() const { return fFindmnt >= 0; }

	void Start() { fThread = std::thread([this] { Run(); }); }

	// Forgets what was seen and says which link event counts next (its
	// creation or its deletion), before the call that causes it.
	void Expect(bool created)
	{
		std::lock_guard<std::mutex> lock(fLock);
		fWantCreate = created;
		fLink = fLine = 0;
	}

	// Waits until the link event came and findmnt printed a line since the
	// last Expect. False at the timeout.
	bool Wait(int64_t* link, int64_t* line)
	{
		std::unique_lock<std::mutex> lock(fLock);
		bool done = fChanged.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] {
			return fLink != 0 && (fFindmnt < 0 || fLine != 0);
		});
		*link = fLink;
		*line = fLine;
		return done;
	}

private:
	bool Add(int fd)
	{
		epoll_event event = {};
		event.events = EPOLLIN;
		event.data.fd = fd;
		return epoll_ctl(fEpoll, EPOLL_CTL_ADD, fd, &event) == 0;
	}

	void Run()
	{
		while (!fStop) {
			epoll_event events[4];
			int count = epoll_wait(fEpoll, events, 4, 100);
			int64_t stamp = now_ns();
			if (count <= 0)
				continue;
			std::lock_guard<std::mutex> lock(fLock);
			for (int i = 0; i < count; i++) {
				if (events[i].data.fd == fInotify)
					ReadInotify(stamp);
				else
					ReadFindmnt(stamp);
			}
			fChanged.notify_all();
		}
	}

	void ReadInotify(int64_t stamp)
	{
		alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
		ssize_t length;
		while ((length = read(fInotify, buffer, sizeof(buffer))) > 0) {
			for (char* at = buffer; at < buffer + length;) {
				auto* event = reinterpret_cast<inotify_event*>(at);
				at += sizeof(inotify_event) + event->len;
				if (event->len == 0 || fLinkName != event->name)
					continue;
				uint32_t wanted = fWantCreate ? IN_CREATE : IN_DELETE;
				if ((event->mask & wanted) && fLink == 0)
					fLink = stamp;
			}
		}
	}

	void ReadFindmnt(int64_t stamp)
	{
		char buffer[4096];
		ssize_t length;
		while ((length = read(fFindmnt, buffer, sizeof(buffer))) > 0) {
			fPending.append(buffer, length);
			size_t end;
			while ((end = fPending.find('\n')) != std::string::npos) {
				if (fLine == 0)
					fLine = stamp;
				fPending.erase(0, end + 1);
			}
		}
	}

	int fEpoll = -1;
	int fInotify = -1;
	int fFindmnt = -1;
	pid_t fFindmntPid = -1;
	std::string fLinkName;
	std::string fPending;
	std::atomic<bool> fStop{false};
	std::thread fThread;
	std::mutex fLock;
	std::condition_variable fChanged;
	bool fWantCreate = true;
	int64_t fLink = 0;
	int64_t fLine = 0;
};

struct Figures {
	// From the call's return, and from its start.
	std::vector<double> mountLink, umountLink, mountFindmnt, umountFindmnt;
	std::vector<double> mountLinkCall, umountLinkCall, mountFindmntCall, umountFindmntCall;
};

double percentile(std::vector<double> values, double p)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	// Nearest rank: the smallest value with at least p of the samples at or
	// below it.
	size_t rank = size_t(p * values.size() + 0.999999);
	rank = std::clamp<size_t>(rank, 1, values.size());
	return values[rank - 1];
}

void report(const char* name, const std::vector<double>& us)
{
	printf("%-26s n=%zu median_us=%.0f p99_us=%.0f min_us=%.0f max_us=%.0f\n", name,
		us.size(), percentile(us, 0.5), percentile(us, 0.99), percentile(us, 0.0),
		percentile(us, 1.0));
}

// One mount and unmount, with the reactions to both.
bool cycle(Reactions& reactions, const char* device, const char* fstype,
	const char* mountPoint, Figures* figures)
{
	reactions.Expect(true);
	int64_t called = now_ns();
	if (mount(device, mountPoint, fstype, 0, nullptr) != 0) {
		fprintf(stderr, "tw-bench-mount: mount %s: %s\n", device, strerror(errno));
		return false;
	}
	int64_t mounted = now_ns();
	int64_t link, line;
	if (!reactions.Wait(&link, &line)) {
		fprintf(stderr, "tw-bench-mount: no reaction to the mount within %d ms (link %s, findmnt %s)\n",
			kTimeoutMs, link ? "yes" : "no", line ? "yes" : "no");
		return false;
	}
	// Lets both watchers finish what follows their reaction (the agent's
	// output lines) before the unmount.
	usleep(2000);
	reactions.Expect(false);
	int64_t unmountCalled = now_ns();
	if (umount2(mountPoint, 0) != 0) {
		fprintf(stderr, "tw-bench-mount: umount %s: %s\n", mountPoint, strerror(errno));
		return false;
	}
	int64_t unmounted = now_ns();
	int64_t gone, goneLine;
	if (!reactions.Wait(&gone, &goneLine)) {
		fprintf(stderr, "tw-bench-mount: no reaction to the unmount within %d ms (link %s, findmnt %s)\n",
			kTimeoutMs, gone ? "yes" : "no", goneLine ? "yes" : "no");
		return false;
	}
	usleep(2000);
	if (figures != nullptr) {
		figures->mountLink.push_back((link - mounted) / 1e3);
		figures->umountLink.push_back((gone - unmounted) / 1e3);
		figures->mountLinkCall.push_back((link - called) / 1e3);
		figures->umountLinkCall.push_back((gone - unmountCalled) / 1e3);
		if (reactions.HasFindmnt()) {
			figures->mountFindmnt.push_back((line - mounted) / 1e3);
			figures->umountFindmnt.push_back((goneLine - unmounted) / 1e3);
			figures->mountFindmntCall.push_back((line - called) / 1e3);
			figures->umountFindmntCall.push_back((goneLine - unmountCalled) / 1e3);
		}
	}
	return true;
}

// Mounts count tmpfs filesystems at directory/t<first>, t<first + 1>, ...
int mount_tmpfs(const char* directory, int first, int count)
{
	for (int n = first; n < first + count; n++) {
		std::string path = std::string(directory) + "/t" + std::to_string(n);
		if ((mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
			|| mount("bench", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
			fprintf(stderr, "tw-bench-mount: cannot mount a tmpfs at %s: %s\n", path.c_str(),
				strerror(errno));
			return 1;
		}
	}
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc == 5 && strcmp(argv[1], "--tmpfs") == 0)
		return mount_tmpfs(argv[2], atoi(argv[3]), atoi(argv[4]));
	if (argc < 6 || argc > 7 || (argc == 7 && strcmp(argv[6], "--no-findmnt") != 0)) {
		fprintf(stderr, "usage: tw-bench-mount DEVICE FSTYPE MOUNTPOINT LINK COUNT [--no-findmnt]\n");
		return 2;
	}
	const char* device = argv[1];
	const char* fstype = argv[2];
	const char* mountPoint = argv[3];
	std::string link = argv[4];
	int count = atoi(argv[5]);
	bool withFindmnt = argc == 6;
	if (count <= 0 || link.empty() || link[0] != '/') {
		fprintf(stderr, "tw-bench-mount: COUNT must be positive and LINK an absolute path\n");
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);

	Reactions reactions;
	if (!reactions.WatchLink(link)) {
		fprintf(stderr, "tw-bench-mount: cannot watch the directory of %s: %s\n", link.c_str(),
			strerror(errno));
		return 1;
	}
	if (withFindmnt && !reactions.StartFindmnt(mountPoint)) {
		fprintf(stderr, "tw-bench-mount: cannot start findmnt: %s\n", strerror(errno));
		return 1;
	}
	reactions.Start();
	// findmnt tells nobody when its monitor is armed: give it time, then
	// warm both watchers up with cycles that are not counted.
	usleep(300000);
	bool ok = true;
	for (int i = 0; i < 3 && ok; i++)
		ok = cycle(reactions, device, fstype, mountPoint, nullptr);

	Figures figures;
	for (int i = 0; i < count && ok; i++)
		ok = cycle(reactions, device, fstype, mountPoint, &figures);
	if (!ok)
		return 1;

	// A negative figure is a reaction that came before the call returned.
	report("mount_to_link", figures.mountLink);
	report("umount_to_link_gone", figures.umountLink);
	report("mount_call_to_link", figures.mountLinkCall);
	report("umount_call_to_link_gone", figures.umountLinkCall);
	if (withFindmnt) {
		report("mount_to_findmnt", figures.mountFindmnt);
		report("umount_to_findmnt", figures.umountFindmnt);
		report("mount_call_to_findmnt", figures.mountFindmntCall);
		report("umount_call_to_findmnt", figures.umountFindmntCall);
		printf("%-26s mount=%.2f mount_call=%.2f umount_call=%.2f\n", "ratio_to_findmnt",
			percentile(figures.mountLink, 0.5) / percentile(figures.mountFindmnt, 0.5),
			percentile(figures.mountLinkCall, 0.5) / percentile(figures.mountFindmntCall, 0.5),
			percentile(figures.umountLinkCall, 0.5)
				/ percentile(figures.umountFindmntCall, 0.5));
	}
	return 0;
}
