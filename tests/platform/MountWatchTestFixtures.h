// What the mount watch tests share: the events a roster sends, as a test
// expects them, and tmpfs mounts and files made and removed in a private
// mount namespace.
#ifndef TW_TEST_MOUNT_WATCH_TEST_FIXTURES_H
#define TW_TEST_MOUNT_WATCH_TEST_FIXTURES_H

#include "VolumeRoster.h"

#include "NodeMonitor.h"
#include "PrivateMounts.h"
#include "TestApp.h"
#include "VolumeTable.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <ostream>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mount_watch_test {

using test_mounts::run;
using test_mounts::st_dev_of;

const double kDeadline = 20;

struct Event {
	int32 opcode = -1;
	int32 dev = -1;

	bool operator==(const Event& other) const
	{
		return opcode == other.opcode && dev == other.dev;
	}
};

inline std::ostream& operator<<(std::ostream& out, const Event& event)
{
	return out << (event.opcode == B_DEVICE_MOUNTED ? "mounted "
			: event.opcode == B_DEVICE_UNMOUNTED ? "unmounted " : "other ")
		<< event.dev;
}

inline Event event_of(const BMessage* message)
{
	Event event;
	if (message->what != B_NODE_MONITOR || message->FindInt32("opcode", &event.opcode) != B_OK)
		return Event();
	const char* field = event.opcode == B_DEVICE_MOUNTED ? "new device" : "device";
	message->FindInt32(field, &event.dev);
	return event;
}

inline Event mounted(dev_t dev)
{
	return Event{B_DEVICE_MOUNTED, tw::volume_dev(dev)};
}

inline Event unmounted(dev_t dev)
{
	return Event{B_DEVICE_UNMOUNTED, tw::volume_dev(dev)};
}

inline int mount_tmpfs(const std::string& path)
{
	if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
		return errno;
	return mount("tarnwick-test", path.c_str(), "tmpfs", 0, "size=1m") == 0 ? 0 : errno;
}

inline int unmount(const std::string& path)
{
	return umount2(path.c_str(), 0) == 0 ? 0 : errno;
}

// Quits the run at once when the roster cannot watch, so a failure does not
// wait for the deadline.
inline bool start_watching(BVolumeRoster& roster, TestApp& app)
{
	status_t status = roster.StartWatching(BMessenger(&app));
	if (status != B_OK) {
		ADD_FAILURE() << "StartWatching: " << strerror(status);
		app.Quit();
	}
	return status == B_OK;
}


inline int truncate_file(const std::string& path, off_t size)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return errno;
	int result = ftruncate(fd, size) == 0 ? 0 : errno;
	close(fd);
	return result;
}

} // namespace mount_watch_test

#endif
