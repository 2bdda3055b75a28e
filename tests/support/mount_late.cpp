// Test helper: mounts a filesystem detached now and attaches it later, as a
// mount(8) of util-linux 2.39 and later does, so that its mount has an ID from
// before the mounts made in between. The shell has no tool for that.
//
//   tw-mount-late SOURCE FSTYPE TARGET
//
// SOURCE is a block device or an image file (set up on a free loop device,
// let go with the last mount). Once the mount is made, prints "ready ID" (ID
// is the mount's unique ID, 0 where the kernel gives none) and waits for a
// line on standard input; then moves the mount onto TARGET and prints
// "attached". Standard input closed before a line ends it without attaching.
//   tw-mount-late id PATH
// prints the unique ID of the mount PATH is on (0 where the kernel gives none).
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

namespace {

unsigned long long unique_id(int directory, const char* path, int flags)
{
	struct statx status = {};
	if (statx(directory, path, flags, STATX_MNT_ID_UNIQUE, &status) != 0
		|| (status.stx_mask & STATX_MNT_ID_UNIQUE) == 0)
		return 0;
	return status.stx_mnt_id;
}

// The image on a free loop device; another process may take the free one
// first, and then the next is asked for. Returns the device's path, or ""
// with the reason on standard error; *held is the device open, which the
// caller keeps until the mount holds it: the device is let go at its last
// close.
std::string loop_device(const char* image, int* held)
{
	int backing = open(image, O_RDWR | O_CLOEXEC);
	int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
	if (backing < 0 || control < 0) {
		fprintf(stderr, "tw-mount-late: %s: %s\n", backing < 0 ? image : "/dev/loop-control",
			strerror(errno));
		return "";
	}
	std::string found;
	for (int tries = 0; tries < 50 && found.empty(); tries++) {
		int number = ioctl(control, LOOP_CTL_GET_FREE);
		if (number < 0) {
			fprintf(stderr, "tw-mount-late: no free loop device: %s\n", strerror(errno));
			break;
		}
		std::string path = "/dev/loop" + std::to_string(number);
		int device = open(path.c_str(), O_RDWR | O_CLOEXEC);
		if (device < 0) {
			fprintf(stderr, "tw-mount-late: %s: %s\n", path.c_str(), strerror(errno));
			break;
		}
		loop_config config = {};
		config.fd = (unsigned)backing;
		config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
		if (ioctl(device, LOOP_CONFIGURE, &config) == 0) {
			found = path;
			*held = device;
			break;
		}
		int error = errno;
		close(device);
		if (error != EBUSY) {
			fprintf(stderr, "tw-mount-late: %s: %s\n", path.c_str(), strerror(error));
			break;
		}
	}
	close(control);
	close(backing);
	return found;
}

// The filesystem's own words on why it refused, if it gave any.
void print_reasons(int context)
{
	char line[512];
	ssize_t size;
	while ((size = read(context, line, sizeof(line) - 1)) > 0) {
		line[size] = '\0';
		fprintf(stderr, "tw-mount-late: %s\n", line);
	}
}

int attach_late(const char* source, const char* fstype, const char* target)
{
	struct stat status;
	if (stat(source, &status) != 0) {
		fprintf(stderr, "tw-mount-late: %s: %s\n", source, strerror(errno));
		return 1;
	}
	std::string device = source;
	int held = -1;
	if (S_ISREG(status.st_mode)) {
		device = loop_device(source, &held);
		if (device.empty())
			return 1;
	}
	int context = fsopen(fstype, FSOPEN_CLOEXEC);
	if (context < 0) {
		fprintf(stderr, "tw-mount-late: fsopen %s: %s\n", fstype, strerror(errno));
		return 1;
	}
	if (fsconfig(context, FSCONFIG_SET_STRING, "source", device.c_str(), 0) != 0
		|| fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
		fprintf(stderr, "tw-mount-late: cannot mount %s (%s): %s\n", device.c_str(), fstype,
			strerror(errno));
		print_reasons(context);
		return 1;
	}
	int detached = fsmount(context, FSMOUNT_CLOEXEC, 0);
	if (detached < 0) {
		fprintf(stderr, "tw-mount-late: fsmount %s: %s\n", device.c_str(), strerror(errno));
		return 1;
	}
	close(context);
	if (held >= 0)
		close(held);
	printf("ready %llu\n", unique_id(detached, "", AT_EMPTY_PATH));
	fflush(stdout);

	char line[64];
	if (fgets(line, sizeof(line), stdin) == nullptr)
		return 1;
	if (move_mount(detached, "", AT_FDCWD, target, MOVE_MOUNT_F_EMPTY_PATH) != 0) {
		fprintf(stderr, "tw-mount-late: move_mount onto %s: %s\n", target, strerror(errno));
		return 1;
	}
	close(detached);
	printf("attached\n");
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc == 4)
		return attach_late(argv[1], argv[2], argv[3]);
	if (argc == 3 && strcmp(argv[1], "id") == 0) {
		printf("%llu\n", unique_id(AT_FDCWD, argv[2], 0));
		return 0;
	}
	fprintf(stderr, "usage: tw-mount-late SOURCE FSTYPE TARGET | id PATH\n");
	return 2;
}
