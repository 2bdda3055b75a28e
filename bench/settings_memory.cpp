// What reading a settings file costs in time and memory, for files far
// larger than any set of rules: a file at the size limit made of one-byte
// values, one of empty strings, a thousand real rules, files above the limit
// and a device in the settings file's place. Each case runs in a child
// process of its own, so that its peak resident memory is its alone.
//
//   tw-bench-settings [DIRECTORY]     (a scratch directory is made by default)
//
// Numbers are printed, never judged.
#include "TW_settings.h"

#include <DataIO.h>

#include <errno.h>
#include <fcntl.h>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

void put32(std::vector<uint8>& out, uint32 value)
{
	for (int i = 0; i < 4; i++)
		out.push_back(static_cast<uint8>(value >> (8 * i)));
}

// A file of one field with as many values as fit in size bytes, each value
// written by value().
std::vector<uint8> one_field(const char* name, uint32 type, size_t size, size_t valueBytes,
	std::function<void(std::vector<uint8>&)> value)
{
	std::vector<uint8> out;
	put32(out, 0x464D5754);
	put32(out, 1);
	put32(out, 0);
	put32(out, 1);
	put32(out, static_cast<uint32>(strlen(name)));
	out.insert(out.end(), name, name + strlen(name));
	put32(out, type);
	size_t count = (size - out.size() - 4) / valueBytes;
	put32(out, static_cast<uint32>(count));
	out.reserve(size);
	for (size_t i = 0; i < count; i++)
		value(out);
	return out;
}

bool write_file(const std::string& path, const std::vector<uint8>& bytes)
{
	FILE* file = fopen(path.c_str(), "wb");
	if (file == nullptr)
		return false;
	bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
	return fclose(file) == 0 && written;
}

double now_ms()
{
	timespec at;
	clock_gettime(CLOCK_MONOTONIC, &at);
	return at.tv_sec * 1e3 + at.tv_nsec / 1e6;
}

long peak_kb()
{
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss;
}

// Loads the settings of directory in a child process and reports.
void measure(const char* what, const std::string& directory)
{
	fflush(stdout);
	pid_t child = fork();
	if (child == 0) {
		setenv("XDG_CONFIG_HOME", directory.c_str(), 1);
		long before = peak_kb();
		double start = now_ms();
		BMessage settings;
		status_t status = LoadSettings(&settings);
		double took = now_ms() - start;
		int32 count = 0;
		type_code type;
		char* name = nullptr;
		(void)name;
		settings.GetInfo("v", &type, &count);
		if (count == 0)
			settings.GetInfo("vol", &type, &count);
		printf("%-44s %9.1f ms  peak %7.1f MB (%+.1f MB)  %s, %d values\n", what, took,
			peak_kb() / 1024.0, (peak_kb() - before) / 1024.0, strerror(status), count);
		fflush(stdout);
		_exit(0);
	}
	int status;
	waitpid(child, &status, 0);
	if (!WIFEXITED(status))
		printf("%-44s ended by signal %d\n", what, WTERMSIG(status));
}

} // namespace

int main(int argc, char** argv)
{
	std::string root;
	if (argc > 1) {
		root = argv[1];
	} else {
		char pattern[] = "/tmp/tarnwick-bench-settings.XXXXXX";
		if (mkdtemp(pattern) == nullptr) {
			perror("mkdtemp");
			return 1;
		}
		root = pattern;
	}
	auto place = [&](const char* name) {
		std::string directory = root + "/" + name;
		mkdir(directory.c_str(), 0700);
		return directory;
	};
	const size_t limit = static_cast<size_t>(kMaxSettingsSize);

	std::string bools = place("bools");
	write_file(bools + "/Halvorn.Tarnwick", one_field("v", 0x424F4F4C, limit, 1,
		[](std::vector<uint8>& out) { out.push_back(1); }));
	std::string strings = place("strings");
	write_file(strings + "/Halvorn.Tarnwick", one_field("v", 0x43535452, limit, 4,
		[](std::vector<uint8>& out) { put32(out, 0); }));

	std::string rules = place("rules");
	{
		BMessage settings;
		settings.AddRect("winrect", BRect(100, 100, 900, 580));
		for (int i = 0; i < 1000; i++) {
			std::string n = std::to_string(i);
			settings.AddString("vol", ("Volume " + n).c_str());
			settings.AddString("target", ("/media/user/Volume " + n + "/Documents").c_str());
			settings.AddString("link", ("/home/user/Links/Volume " + n).c_str());
			settings.AddString("launch", i % 3 == 0 ? "sync-documents &" : "");
			settings.AddBool("active", i % 2 == 0);
		}
		settings.AddFloat("scrollbar", 0);
		BMallocIO out;
		settings.Flatten(&out);
		const uint8* bytes = static_cast<const uint8*>(out.Buffer());
		write_file(rules + "/Halvorn.Tarnwick",
			std::vector<uint8>(bytes, bytes + out.BufferLength()));
	}

	std::string over = place("over");
	int fd = open((over + "/Halvorn.Tarnwick").c_str(), O_CREAT | O_WRONLY, 0600);
	if (fd >= 0) {
		[[maybe_unused]] int ignored = ftruncate(fd, 64 * 1024 * 1024);
		close(fd);
	}
	std::string device = place("device");
	[[maybe_unused]] int ignored = symlink("/dev/zero", (device + "/Halvorn.Tarnwick").c_str());

	printf("Reading the settings file (limit %zu bytes), each case in a fresh process:\n", limit);
	measure("16 MiB of one-byte values", bools);
	measure("16 MiB of empty strings", strings);
	measure("1,000 rules", rules);
	measure("64 MiB file (above the limit)", over);
	measure("link to /dev/zero", device);
	if (argc <= 1) {
		std::string command = "rm -rf '" + root + "'";
		[[maybe_unused]] int removed = system(command.c_str());
	}
	return 0;
}
