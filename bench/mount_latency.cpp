// tw-bench-mount: how long after mount(2) and umount2(2) are called, and after
// they return, each watcher has reacted: a running Tarnwick and the floor
// programs (their links appear, then go) and `findmnt --poll` (it prints its
// line), all watching the same mounts.
//
//   tw-bench-mount DEVICE FSTYPE MOUNTPOINT COUNT [OPTION...] LINK...
//   tw-bench-mount --tmpfs DIRECTORY FIRST COUNT [PAUSE_US]
//   tw-bench-mount --untmpfs DIRECTORY FIRST COUNT [PAUSE_US]
//   tw-bench-mount --loops IMAGE DIRECTORY FIRST COUNT [PAUSE_US]
//   tw-bench-mount --unloops DIRECTORY FIRST COUNT [PAUSE_US]
//   tw-bench-mount --binds SOURCE DIRECTORY FIRST COUNT [PAUSE_US]
//   tw-bench-mount --unbinds DIRECTORY FIRST COUNT [PAUSE_US]
//
// Options: --no-findmnt (no findmnt --poll beside the links), --cpu NAME=PID
// (that process's CPU time per mount and unmount, from /proc/PID/schedstat
// over the counted cycles; repeatable), --observer-cpu N (the thread that
// stamps the reactions runs on CPU N only).
//
// The device (a loop device set up once) is mounted at the mount point and
// unmounted again COUNT times; each watcher must run already and keep its
// LINK (all in one directory) while the device is mounted. The directory is
// watched with inotify, findmnt's standard output through a pipe, by a thread
// that polls both without sleeping, so that its own wake-up is not in the
// figures; every reaction is stamped with CLOCK_MONOTONIC as it is read.
// Prints one summary line per figure and watcher (median, 90th and 99th
// percentile in microseconds), named after the link's leaf.
//
// The modes that fill the mount table are in mount_tables.cpp.
// --tmpfs mounts COUNT small tmpfs filesystems at DIRECTORY/t<FIRST>... to
// fill the mount table, without a process per mount; --untmpfs unmounts them.
// PAUSE_US between two calls lets a watcher see them one at a time, as it
// would see loop mounts, which take a millisecond or more each.
//
// --loops sets up COUNT loop devices over one ext4 IMAGE, read-only (each its
// own block device, so its own volume), then mounts each read-only at
// DIRECTORY/l<FIRST>...; it prints how long the mounts took, apart from the
// set-up. The devices detach themselves when unmounted: --unloops unmounts
// them and gives the devices back. --binds makes COUNT bind mounts of SOURCE
// (one volume with many mounts, as a container host has); --unbinds
// unmounts them.
//
// Needs root in a private mount namespace (run it under `unshare -m`).
#include "mount_tables.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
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

	bool WatchLinks(const std::vector<std::string>& links)
	{
		std::string directory;
		for (const std::string& link : links) {
			size_t slash = link.rfind('/');
			std::string parent = slash == 0 ? "/" : link.substr(0, slash);
			if (!directory.empty() && parent != directory)
				return false;
			directory = parent;
			fNames.push_back(link.substr(slash + 1));
		}
		fStamps.assign(fNames.size(), 0);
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

	void Start(int cpu)
	{
		fThread = std::thread([this] { Run(); });
		if (cpu >= 0) {
			cpu_set_t set;
			CPU_ZERO(&set);
			CPU_SET(cpu, &set);
			pthread_setaffinity_np(fThread.native_handle(), sizeof(set), &set);
		}
	}

	// Forgets what was seen and says which link event counts next (its
	// creation or its deletion), before the call that causes it.
	void Expect(bool created)
	{
		std::lock_guard<std::mutex> lock(fLock);
		fWantCreate = created;
		fStamps.assign(fNames.size(), 0);
		fLine = 0;
	}

	// Waits until every link's event came and findmnt printed a line since
	// the last Expect. False at the timeout.
	bool Wait(std::vector<int64_t>* links, int64_t* line)
	{
		std::unique_lock<std::mutex> lock(fLock);
		bool done = fChanged.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] {
			bool all = std::all_of(fStamps.begin(), fStamps.end(), [](int64_t t) { return t != 0; });
			return all && (fFindmnt < 0 || fLine != 0);
		});
		*links = fStamps;
		*line = fLine;
		return done;
	}

	const std::vector<std::string>& Names() const { return fNames; }

private:
	bool Add(int fd)
	{
		epoll_event event = {};
		event.events = EPOLLIN;
		event.data.fd = fd;
		return epoll_ctl(fEpoll, EPOLL_CTL_ADD, fd, &event) == 0;
	}

	// Never sleeps: a watcher's reaction is read the moment it is there,
	// without the scheduler's wake-up of this thread in the figure.
	void Run()
	{
		while (!fStop) {
			epoll_event events[4];
			int count = epoll_wait(fEpoll, events, 4, 0);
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
				if (event->len == 0)
					continue;
				uint32_t wanted = fWantCreate ? IN_CREATE : IN_DELETE;
				for (size_t n = 0; n < fNames.size(); n++) {
					if (fNames[n] == event->name && (event->mask & wanted) && fStamps[n] == 0)
						fStamps[n] = stamp;
				}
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
	std::vector<std::string> fNames;
	std::string fPending;
	std::atomic<bool> fStop{false};
	std::thread fThread;
	std::mutex fLock;
	std::condition_variable fChanged;
	bool fWantCreate = true;
	std::vector<int64_t> fStamps;
	int64_t fLine = 0;
};

// Microseconds from the call's return, and from its start, per watcher: the
// links in the order given, then findmnt.
struct Series {
	std::vector<double> mount, umount, mountCall, umountCall;
};
using Figures = std::vector<Series>;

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
	printf("%-26s n=%zu median_us=%.0f p90_us=%.0f p99_us=%.0f min_us=%.0f max_us=%.0f\n", name,
		us.size(), percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99),
		percentile(us, 0.0), percentile(us, 1.0));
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
	std::vector<int64_t> links, gone;
	int64_t line, goneLine;
	if (!reactions.Wait(&links, &line)) {
		fprintf(stderr, "tw-bench-mount: not every watcher reacted to the mount within %d ms\n",
			kTimeoutMs);
		return false;
	}
	// Lets the watchers finish what follows their reaction (the agent's
	// output lines) before the unmount.
	usleep(2000);
	reactions.Expect(false);
	int64_t unmountCalled = now_ns();
	if (umount2(mountPoint, 0) != 0) {
		fprintf(stderr, "tw-bench-mount: umount %s: %s\n", mountPoint, strerror(errno));
		return false;
	}
	int64_t unmounted = now_ns();
	if (!reactions.Wait(&gone, &goneLine)) {
		fprintf(stderr, "tw-bench-mount: not every watcher reacted to the unmount within %d ms\n",
			kTimeoutMs);
		return false;
	}
	usleep(2000);
	if (figures != nullptr) {
		if (reactions.HasFindmnt()) {
			links.push_back(line);
			gone.push_back(goneLine);
		}
		figures->resize(links.size());
		for (size_t n = 0; n < links.size(); n++) {
			Series& series = (*figures)[n];
			series.mount.push_back((links[n] - mounted) / 1e3);
			series.umount.push_back((gone[n] - unmounted) / 1e3);
			series.mountCall.push_back((links[n] - called) / 1e3);
			series.umountCall.push_back((gone[n] - unmountCalled) / 1e3);
		}
	}
	return true;
}

// The CPU time a process has had, in nanoseconds; -1 when it is gone.
int64_t cpu_ns(pid_t pid)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/schedstat", (int)pid);
	FILE* file = fopen(path, "r");
	if (file == nullptr)
		return -1;
	long long ns = -1;
	if (fscanf(file, "%lld", &ns) != 1)
		ns = -1;
	fclose(file);
	return ns;
}

} // namespace

int main(int argc, char** argv)
{
	auto pause_at = [&](int index) { return argc > index ? atoi(argv[index]) : 0; };
	std::string mode = argc > 1 ? argv[1] : "";
	if (argc >= 5 && argc <= 6 && mode == "--tmpfs")
		return bench::mount_tmpfs(argv[2], atoi(argv[3]), atoi(argv[4]), pause_at(5));
	if (argc >= 5 && argc <= 6 && mode == "--untmpfs")
		return bench::unmount_each(argv[2], "t", atoi(argv[3]), atoi(argv[4]), pause_at(5));
	if (argc >= 6 && argc <= 7 && mode == "--loops")
		return bench::mount_loops(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]), pause_at(6));
	if (argc >= 5 && argc <= 6 && mode == "--unloops")
		return bench::unmount_loops(argv[2], atoi(argv[3]), atoi(argv[4]), pause_at(5));
	if (argc >= 6 && argc <= 7 && mode == "--binds")
		return bench::mount_binds(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]), pause_at(6));
	if (argc >= 5 && argc <= 6 && mode == "--unbinds")
		return bench::unmount_each(argv[2], "b", atoi(argv[3]), atoi(argv[4]), pause_at(5));
	if (argc < 6 || mode.compare(0, 2, "--") == 0) {
		fprintf(stderr, "usage: tw-bench-mount DEVICE FSTYPE MOUNTPOINT COUNT [--no-findmnt] "
						"[--cpu NAME=PID]... [--observer-cpu N] LINK...\n");
		return 2;
	}
	const char* device = argv[1];
	const char* fstype = argv[2];
	const char* mountPoint = argv[3];
	int count = atoi(argv[4]);
	bool withFindmnt = true;
	int observerCpu = -1;
	std::vector<std::pair<std::string, pid_t>> processes;
	std::vector<std::string> links;
	for (int i = 5; i < argc; i++) {
		if (strcmp(argv[i], "--no-findmnt") == 0)
			withFindmnt = false;
		else if (strcmp(argv[i], "--observer-cpu") == 0 && i + 1 < argc)
			observerCpu = atoi(argv[++i]);
		else if (strcmp(argv[i], "--cpu") == 0 && i + 1 < argc && strchr(argv[i + 1], '=')) {
			std::string spec = argv[++i];
			size_t equals = spec.find('=');
			processes.emplace_back(spec.substr(0, equals), (pid_t)atoi(spec.c_str() + equals + 1));
		} else if (argv[i][0] == '/')
			links.push_back(argv[i]);
		else {
			fprintf(stderr, "tw-bench-mount: a LINK must be an absolute path: %s\n", argv[i]);
			return 2;
		}
	}
	if (count <= 0 || links.empty()) {
		fprintf(stderr, "tw-bench-mount: COUNT must be positive, and a LINK given\n");
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);

	Reactions reactions;
	if (!reactions.WatchLinks(links)) {
		fprintf(stderr, "tw-bench-mount: cannot watch the links' directory (one for all): %s\n",
			strerror(errno));
		return 1;
	}
	if (withFindmnt && !reactions.StartFindmnt(mountPoint)) {
		fprintf(stderr, "tw-bench-mount: cannot start findmnt: %s\n", strerror(errno));
		return 1;
	}
	reactions.Start(observerCpu);
	// findmnt tells nobody when its monitor is armed: give it time, then
	// warm every watcher up with cycles that are not counted.
	usleep(300000);
	bool ok = true;
	for (int i = 0; i < 3 && ok; i++)
		ok = cycle(reactions, device, fstype, mountPoint, nullptr);

	std::vector<int64_t> cpuBefore;
	for (const auto& process : processes)
		cpuBefore.push_back(cpu_ns(process.second));
	Figures figures;
	for (int i = 0; i < count && ok; i++)
		ok = cycle(reactions, device, fstype, mountPoint, &figures);
	if (!ok)
		return 1;
	// What follows the last reaction (a reconcile, the state file) is the
	// last cycle's too.
	usleep(50000);

	// A negative figure is a reaction that came before the call returned.
	std::vector<std::string> names = reactions.Names();
	if (withFindmnt)
		names.push_back("findmnt");
	for (size_t n = 0; n < names.size(); n++) {
		const Series& series = figures[n];
		report(("mount_to_" + names[n]).c_str(), series.mount);
		report(("umount_to_" + names[n]).c_str(), series.umount);
		report(("mount_call_to_" + names[n]).c_str(), series.mountCall);
		report(("umount_call_to_" + names[n]).c_str(), series.umountCall);
	}
	// Ratios of the first watcher (the agent) to each other one, medians.
	for (size_t n = 1; n < names.size(); n++) {
		printf("%-26s mount=%.2f mount_call=%.2f umount_call=%.2f\n",
			("ratio_to_" + names[n]).c_str(),
			percentile(figures[0].mount, 0.5) / percentile(figures[n].mount, 0.5),
			percentile(figures[0].mountCall, 0.5) / percentile(figures[n].mountCall, 0.5),
			percentile(figures[0].umountCall, 0.5) / percentile(figures[n].umountCall, 0.5));
	}
	for (size_t n = 0; n < processes.size(); n++) {
		int64_t after = cpu_ns(processes[n].second);
		printf("%-26s us=%.1f\n", ("cpu_per_cycle_" + processes[n].first).c_str(),
			cpuBefore[n] < 0 || after < 0 ? -1.0 : (after - cpuBefore[n]) / 1e3 / count);
	}
	return 0;
}
