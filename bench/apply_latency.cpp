// tw-bench-apply: how long Tarnwick takes from start-up to its last initial
// link, and from a save of new rules to the last of their links.
//
//   tw-bench-apply write VOLUME TARGET LINKDIR RULES MATCHING GENERATION
//   tw-bench-apply run TARNWICK OUTPUT VOLUME TARGET LINKDIR RULES MATCHING SAVES
//
// A rule set holds RULES active rules. The first MATCHING name VOLUME and link
// LINKDIR/g<GENERATION>-<n> to TARGET; the others name volumes that are not
// mounted. Every generation has links of its own names, so each save removes
// the links of the one before and makes new ones.
//
// "write" saves one rule set. "run" saves generation 0, starts
// `TARNWICK -background` (output to OUTPUT) and times it to its last link,
// then saves SAVES further generations, each once the agent is idle again,
// and times each to its last link. Rules are saved with the program's own
// SaveSettings, into the settings file of $XDG_CONFIG_HOME. Link creations are
// stamped by a thread of their own the moment inotify reports them, so a link
// made before the save returns is timed right. The agent's CPU time for each
// step comes from /proc/PID/schedstat, read once it sleeps in its loop again.
#include "TW_settings.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const int64_t kTimeoutNs = 60LL * 1000000000;

int64_t now_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string link_name(int generation, int n)
{
	return "g" + std::to_string(generation) + "-" + std::to_string(n);
}

BMessage make_rules(const char* volume, const char* target, const char* linkDirectory,
	int rules, int matching, int generation)
{
	BMessage settings;
	settings.AddRect("winrect", BRect(100, 100, 900, 580));
	for (int n = 0; n < rules; n++) {
		std::string link = std::string(linkDirectory) + "/";
		if (n < matching) {
			settings.AddString("vol", volume);
			settings.AddString("target", target);
			link += link_name(generation, n);
			settings.AddString("link", link.c_str());
			settings.AddString("launch", "");
		} else {
			// Rules of a size a user writes, for volumes that stay away.
			std::string name = "Absent " + std::to_string(n);
			settings.AddString("vol", name.c_str());
			settings.AddString("target", ("/media/user/" + name + "/Documents").c_str());
			link += "absent-" + std::to_string(n);
			settings.AddString("link", link.c_str());
			settings.AddString("launch", ("rsync -a ~/Documents/ '/media/user/" + name
				+ "/Documents/'").c_str());
		}
		settings.AddBool("active", true);
	}
	settings.AddFloat("scrollbar", 0);
	return settings;
}

status_t write_rules(const char* volume, const char* target, const char* linkDirectory,
	int rules, int matching, int generation)
{
	return SaveSettings(make_rules(volume, target, linkDirectory, rules, matching, generation));
}

// Stamps the creation of every name in the link directory.
class LinkClock {
public:
	explicit LinkClock(const char* directory)
	{
		fInotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
		if (fInotify >= 0 && inotify_add_watch(fInotify, directory, IN_CREATE) >= 0)
			fThread = std::thread([this] { Run(); });
	}

	~LinkClock()
	{
		fStop = true;
		if (fThread.joinable())
			fThread.join();
		if (fInotify >= 0)
			close(fInotify);
	}

	bool IsWatching() const { return fThread.joinable(); }

	// Waits until every one of names has been created since the last Forget;
	// the time of the last creation, or 0 at the timeout.
	int64_t WaitAll(const std::vector<std::string>& names)
	{
		std::unique_lock<std::mutex> lock(fLock);
		int64_t last = 0;
		bool complete = fChanged.wait_for(lock, std::chrono::nanoseconds(kTimeoutNs), [&] {
			last = 0;
			for (const std::string& name : names) {
				auto found = std::find_if(fCreated.begin(), fCreated.end(),
					[&](const auto& entry) { return entry.first == name; });
				if (found == fCreated.end())
					return false;
				last = std::max(last, found->second);
			}
			return true;
		});
		return complete ? last : 0;
	}

	void Forget()
	{
		std::lock_guard<std::mutex> lock(fLock);
		fCreated.clear();
	}

private:
	void Run()
	{
		alignas(inotify_event) char buffer[256 * (sizeof(inotify_event) + NAME_MAX + 1)];
		while (!fStop) {
			pollfd ready = {fInotify, POLLIN, 0};
			if (poll(&ready, 1, 100) <= 0)
				continue;
			int64_t stamp = now_ns();
			ssize_t length;
			std::lock_guard<std::mutex> lock(fLock);
			while ((length = read(fInotify, buffer, sizeof(buffer))) > 0) {
				for (char* at = buffer; at < buffer + length;) {
					auto* event = reinterpret_cast<inotify_event*>(at);
					at += sizeof(inotify_event) + event->len;
					if (event->len > 0 && (event->mask & IN_CREATE))
						fCreated.emplace_back(event->name, stamp);
				}
			}
			fChanged.notify_all();
		}
	}

	int fInotify = -1;
	std::atomic<bool> fStop{false};
	std::thread fThread;
	std::mutex fLock;
	std::condition_variable fChanged;
	std::vector<std::pair<std::string, int64_t>> fCreated;
};

// Number field (counted from 0) of a /proc file of the process, or -1.
long long read_proc_number(pid_t pid, const char* file, int field)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/%s", pid, file);
	FILE* stream = fopen(path, "re");
	if (stream == nullptr)
		return -1;
	long long value = -1;
	for (int i = 0; i <= field; i++) {
		if (fscanf(stream, "%lld", &value) != 1) {
			value = -1;
			break;
		}
	}
	fclose(stream);
	return value;
}

// Whether the process's main thread sleeps in epoll_wait, by the kernel
// function it sleeps in (its wchan), as scripts/lib/idle.bash asks: the
// system call's number differs between architectures.
bool sleeps_in_epoll(pid_t pid)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/wchan", pid);
	FILE* stream = fopen(path, "re");
	if (stream == nullptr)
		return false;
	char name[128] = "";
	bool read = fgets(name, sizeof(name), stream) != nullptr;
	fclose(stream);
	return read && (strcmp(name, "do_epoll_wait") == 0 || strcmp(name, "ep_poll") == 0);
}

// Waits until the agent sleeps in epoll_wait twice in a row, 20 ms apart:
// its work for the last event is done.
bool wait_idle(pid_t pid)
{
	int64_t deadline = now_ns() + kTimeoutNs;
	int seen = 0;
	while (now_ns() < deadline) {
		if (sleeps_in_epoll(pid)) {
			if (++seen == 2)
				return true;
			usleep(20000);
			continue;
		}
		seen = 0;
		usleep(1000);
	}
	return false;
}

double percentile(std::vector<double> values, double p)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	size_t rank = size_t(p * values.size() + 0.999999);
	rank = std::clamp<size_t>(rank, 1, values.size());
	return values[rank - 1];
}

std::vector<std::string> generation_links(int generation, int matching)
{
	std::vector<std::string> names;
	for (int n = 0; n < matching; n++)
		names.push_back(link_name(generation, n));
	return names;
}

int run(const char* program, const char* output, const char* volume, const char* target,
	const char* linkDirectory, int rules, int matching, int saves)
{
	status_t status = write_rules(volume, target, linkDirectory, rules, matching, 0);
	if (status != B_OK) {
		fprintf(stderr, "tw-bench-apply: cannot save the rules: %s\n", strerror(status));
		return 1;
	}
	LinkClock clock(linkDirectory);
	if (!clock.IsWatching()) {
		fprintf(stderr, "tw-bench-apply: cannot watch %s\n", linkDirectory);
		return 1;
	}

	int64_t started = now_ns();
	pid_t agent = fork();
	if (agent == 0) {
		int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0)
			_exit(127);
		dup2(fd, STDOUT_FILENO);
		execl(program, program, "-background", (char*)nullptr);
		_exit(127);
	}
	if (agent < 0) {
		fprintf(stderr, "tw-bench-apply: cannot start %s\n", program);
		return 1;
	}
	int64_t linked = clock.WaitAll(generation_links(0, matching));
	bool ok = linked != 0 && wait_idle(agent);
	long long cpu = read_proc_number(agent, "schedstat", 0);
	if (!ok)
		fprintf(stderr, "tw-bench-apply: the agent did not make its links\n");
	else
		printf("startup rules=%d matching=%d last_link_ms=%.2f agent_cpu_ms=%.2f\n", rules,
			matching, (linked - started) / 1e6, cpu / 1e6);

	std::vector<double> wall, saveTime, agentCpu;
	for (int generation = 1; ok && generation <= saves; generation++) {
		// Built before the clock starts: the save is timed, not this driver.
		BMessage settings = make_rules(volume, target, linkDirectory, rules, matching,
			generation);
		clock.Forget();
		long long cpuBefore = read_proc_number(agent, "schedstat", 0);
		int64_t before = now_ns();
		status = SaveSettings(settings);
		int64_t saved = now_ns();
		if (status != B_OK) {
			fprintf(stderr, "tw-bench-apply: cannot save the rules: %s\n", strerror(status));
			ok = false;
			break;
		}
		int64_t last = clock.WaitAll(generation_links(generation, matching));
		if (last == 0 || !wait_idle(agent)) {
			fprintf(stderr, "tw-bench-apply: generation %d was not applied\n", generation);
			ok = false;
			break;
		}
		long long cpuAfter = read_proc_number(agent, "schedstat", 0);
		wall.push_back((last - before) / 1e6);
		saveTime.push_back((saved - before) / 1e6);
		agentCpu.push_back((cpuAfter - cpuBefore) / 1e6);
	}
	if (ok && saves > 0)
		printf("reapply rules=%d matching=%d n=%d median_ms=%.2f p99_ms=%.2f "
			"save_ms=%.2f agent_cpu_median_ms=%.2f agent_cpu_p90_ms=%.2f\n", rules, matching,
			saves, percentile(wall, 0.5), percentile(wall, 0.99), percentile(saveTime, 0.5),
			percentile(agentCpu, 0.5), percentile(agentCpu, 0.9));

	kill(agent, SIGTERM);
	int wstatus = 0;
	waitpid(agent, &wstatus, 0);
	return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc == 8 && strcmp(argv[1], "write") == 0) {
		status_t status = write_rules(argv[2], argv[3], argv[4], atoi(argv[5]), atoi(argv[6]),
			atoi(argv[7]));
		if (status != B_OK) {
			fprintf(stderr, "tw-bench-apply: cannot save the rules: %s\n", strerror(status));
			return 1;
		}
		return 0;
	}
	if (argc == 10 && strcmp(argv[1], "run") == 0) {
		int rules = atoi(argv[7]);
		int matching = atoi(argv[8]);
		if (matching < 1 || matching > rules) {
			fprintf(stderr, "tw-bench-apply: MATCHING must lie between 1 and RULES\n");
			return 2;
		}
		return run(argv[2], argv[3], argv[4], argv[5], argv[6], rules, matching,
			atoi(argv[9]));
	}
	fprintf(stderr,
		"usage: tw-bench-apply write VOLUME TARGET LINKDIR RULES MATCHING GENERATION\n"
		"       tw-bench-apply run TARNWICK OUTPUT VOLUME TARGET LINKDIR RULES MATCHING SAVES\n");
	return 2;
}
