// tw-bench-floor: the least a mount watcher can do to keep one symbolic link
// while one mount point is mounted, the floor for the agent's figures.
//
//   tw-bench-floor mountinfo MOUNTPOINT LINK
//   tw-bench-floor listmount MOUNTPOINT LINK
//
// Both wait for the mount table's poll (POLLPRI on /proc/self/mountinfo). The
// "mountinfo" floor then reads the whole table and looks for the mount point
// in it, as any watcher built on a whole read must. The "listmount" floor
// lists the mount IDs above the highest seen and describes each new one with
// statmount; an unmount is found by describing the one mount it linked.
// Either makes LINK (content MOUNTPOINT) when the mount point appears and
// removes it when it goes. Runs until killed.
#include "VolumeTableKernel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace k = tw::kernel;

// Whether the fifth field of a mountinfo line is the mount point. Paths with
// blanks (written \040) are not handled: the benchmark's have none.
bool mounted_in_mountinfo(int fd, std::string& buffer, const std::string& mountPoint)
{
	buffer.clear();
	char chunk[65536];
	ssize_t length;
	lseek(fd, 0, SEEK_SET);
	while ((length = read(fd, chunk, sizeof(chunk))) > 0)
		buffer.append(chunk, length);
	std::string needle = " " + mountPoint + " ";
	size_t at = 0;
	while ((at = buffer.find(needle, at)) != std::string::npos) {
		// Count the fields before the match on its line: four.
		size_t lineStart = buffer.rfind('\n', at);
		lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
		int blanks = 0;
		for (size_t i = lineStart; i <= at; i++)
			blanks += buffer[i] == ' ';
		if (blanks == 4)
			return true;
		at += needle.size();
	}
	return false;
}

struct ListMountFloor {
	uint64_t highest = 0;
	uint64_t linked = 0;
	alignas(8) char buffer[sizeof(k::StatMount) + 8192];

	// The mount point of a mount, or "" when it is gone.
	std::string MountPointOf(uint64_t id)
	{
		auto* stat = reinterpret_cast<k::StatMount*>(buffer);
		k::MountIdRequest request = {k::kMountIdRequestSize0, 0, id, k::kStatMountPoint};
		if (k::statmount(&request, stat, sizeof(buffer), 0) != 0
			|| (stat->mask & k::kStatMountPoint) == 0)
			return std::string();
		return stat->str + stat->mnt_point;
	}

	// Whether the mount point is mounted after this wake-up.
	bool Update(const std::string& mountPoint)
	{
		uint64_t ids[256];
		for (;;) {
			k::MountIdRequest request = {k::kMountIdRequestSize0, 0, k::kListRoot, highest};
			long count = k::listmount(&request, ids, 256, 0);
			if (count <= 0)
				break;
			for (long i = 0; i < count; i++) {
				if (MountPointOf(ids[i]) == mountPoint)
					linked = ids[i];
			}
			highest = ids[count - 1];
			if (count < 256)
				break;
		}
		if (linked != 0 && MountPointOf(linked).empty())
			linked = 0;
		return linked != 0;
	}
};

} // namespace

int main(int argc, char** argv)
{
	if (argc != 4 || (strcmp(argv[1], "mountinfo") != 0 && strcmp(argv[1], "listmount") != 0)) {
		fprintf(stderr, "usage: tw-bench-floor mountinfo|listmount MOUNTPOINT LINK\n");
		return 2;
	}
	bool whole = strcmp(argv[1], "mountinfo") == 0;
	std::string mountPoint = argv[2];
	const char* link = argv[3];
	int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		perror("tw-bench-floor: /proc/self/mountinfo");
		return 1;
	}
	std::string buffer;
	ListMountFloor list;
	// Everything mounted before the start counts as seen.
	bool isMounted = whole ? mounted_in_mountinfo(fd, buffer, mountPoint)
		: list.Update(mountPoint);
	if (isMounted && symlink(mountPoint.c_str(), link) != 0)
		perror("tw-bench-floor: symlink");
	for (;;) {
		pollfd wait = {fd, POLLPRI, 0};
		if (poll(&wait, 1, -1) < 0) {
			if (errno == EINTR)
				continue;
			perror("tw-bench-floor: poll");
			return 1;
		}
		bool now = whole ? mounted_in_mountinfo(fd, buffer, mountPoint)
			: list.Update(mountPoint);
		if (now && !isMounted && symlink(mountPoint.c_str(), link) != 0)
			perror("tw-bench-floor: symlink");
		else if (!now && isMounted && unlink(link) != 0)
			perror("tw-bench-floor: unlink");
		isMounted = now;
	}
}
