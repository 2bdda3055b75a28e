// tw-bench-mount's mount tables: small tmpfs filesystems, read-only loop
// mounts of one image (each loop device its own volume) and bind mounts of
// one volume, mounted and unmounted without a process per mount.
#include "mount_tables.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int64_t now_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A read-only loop device over image that detaches itself once nothing holds
// it: its path in *path and, open, in *held until it is mounted; or false.
bool attach_loop(int control, int image, std::string* path, int* held)
{
	for (int tries = 0; tries < 100; tries++) {
		int number = ioctl(control, LOOP_CTL_GET_FREE);
		if (number < 0)
			return false;
		*path = "/dev/loop" + std::to_string(number);
		int device = open(path->c_str(), O_RDONLY | O_CLOEXEC);
		if (device < 0)
			return false;
		loop_config config = {};
		config.fd = (uint32_t)image;
		config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
		int result = ioctl(device, LOOP_CONFIGURE, &config);
		int error = errno;
		if (result == 0) {
			*held = device;
			return true;
		}
		close(device);
		// Taken by another user of the machine in between: the next one.
		if (error != EBUSY)
			return false;
	}
	return false;
}

// The loop device a mount point's filesystem is on, as /sys/dev/block says.
int loop_number_of(const std::string& mountPoint)
{
	struct stat st;
	if (stat(mountPoint.c_str(), &st) != 0)
		return -1;
	char link[64], target[PATH_MAX];
	snprintf(link, sizeof(link), "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
	ssize_t length = readlink(link, target, sizeof(target) - 1);
	if (length <= 0)
		return -1;
	target[length] = '\0';
	const char* leaf = strrchr(target, '/');
	return leaf != nullptr && strncmp(leaf, "/loop", 5) == 0 ? atoi(leaf + 5) : -1;
}

} // namespace

namespace bench {

// Mounts count tmpfs filesystems at directory/t<first>, t<first + 1>, ...
int mount_tmpfs(const char* directory, int first, int count, int pauseUs)
{
	for (int n = first; n < first + count; n++) {
		if (pauseUs > 0 && n > first)
			usleep(pauseUs);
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

// Unmounts directory/<prefix><first>... one after the other.
int unmount_each(const char* directory, const char* prefix, int first, int count, int pauseUs)
{
	for (int n = first; n < first + count; n++) {
		if (pauseUs > 0 && n > first)
			usleep(pauseUs);
		std::string path = std::string(directory) + "/" + prefix + std::to_string(n);
		if (umount2(path.c_str(), 0) != 0) {
			fprintf(stderr, "tw-bench-mount: cannot unmount %s: %s\n", path.c_str(),
				strerror(errno));
			return 1;
		}
	}
	return 0;
}

int mount_loops(const char* imagePath, const char* directory, int first, int count, int pauseUs)
{
	int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
	int image = open(imagePath, O_RDONLY | O_CLOEXEC);
	if (control < 0 || image < 0) {
		fprintf(stderr, "tw-bench-mount: /dev/loop-control or %s: %s\n", imagePath,
			strerror(errno));
		return 1;
	}
	std::vector<std::string> devices;
	std::vector<int> held;
	for (int n = 0; n < count; n++) {
		std::string path;
		int descriptor;
		if (!attach_loop(control, image, &path, &descriptor)) {
			fprintf(stderr, "tw-bench-mount: cannot set up loop device %d: %s\n", n,
				strerror(errno));
			return 1;
		}
		devices.push_back(path);
		held.push_back(descriptor);
	}
	close(image);
	close(control);
	int64_t start = now_ns();
	for (int n = 0; n < count; n++) {
		if (pauseUs > 0 && n > 0)
			usleep(pauseUs);
		std::string path = std::string(directory) + "/l" + std::to_string(first + n);
		if ((mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
			|| mount(devices[n].c_str(), path.c_str(), "ext4", MS_RDONLY, nullptr) != 0) {
			fprintf(stderr, "tw-bench-mount: cannot mount %s at %s: %s\n", devices[n].c_str(),
				path.c_str(), strerror(errno));
			return 1;
		}
	}
	printf("mounts_s=%.3f\n", (now_ns() - start) / 1e9);
	// Each mount holds its device now.
	for (int descriptor : held)
		close(descriptor);
	return 0;
}

int unmount_loops(const char* directory, int first, int count, int pauseUs)
{
	std::vector<int> numbers;
	for (int n = first; n < first + count; n++)
		numbers.push_back(loop_number_of(std::string(directory) + "/l" + std::to_string(n)));
	int64_t start = now_ns();
	if (unmount_each(directory, "l", first, count, pauseUs) != 0)
		return 1;
	printf("unmounts_s=%.3f\n", (now_ns() - start) / 1e9);
	// The devices detached themselves on the last unmount. Those made for
	// them go too, so that the machine has as many as before; the kernel's
	// own first ones (max_loop) stay.
	int kept = 8;
	if (FILE* file = fopen("/sys/module/loop/parameters/max_loop", "r")) {
		if (fscanf(file, "%d", &kept) != 1)
			kept = 8;
		fclose(file);
	}
	int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
	for (int number : numbers) {
		for (int tries = 0; number >= kept && control >= 0 && tries < 50; tries++) {
			if (ioctl(control, LOOP_CTL_REMOVE, number) == 0 || errno != EBUSY)
				break;
			usleep(1000);
		}
	}
	if (control >= 0)
		close(control);
	return 0;
}

int mount_binds(const char* source, const char* directory, int first, int count, int pauseUs)
{
	for (int n = first; n < first + count; n++) {
		if (pauseUs > 0 && n > first)
			usleep(pauseUs);
		std::string path = std::string(directory) + "/b" + std::to_string(n);
		if ((mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
			|| mount(source, path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
			fprintf(stderr, "tw-bench-mount: cannot bind %s at %s: %s\n", source, path.c_str(),
				strerror(errno));
			return 1;
		}
	}
	return 0;
}

} // namespace bench
