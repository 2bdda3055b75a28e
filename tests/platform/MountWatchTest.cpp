// Mount and unmount messages from BVolumeRoster in a running application, and
// next_dev / fs_stat_dev on the live table, against real mounts in a private
// mount namespace: tmpfs (root, or any user where user namespaces are allowed)
// and loop-mounted ext4 and btrfs images (root).
#include "VolumeRoster.h"

#include "MountWatch.h"
#include "NodeMonitor.h"
#include "PrivateMounts.h"
#include "TempDir.h"
#include "TestApp.h"
#include "VolumeTable.h"
#include "LinuxAdditions.h"
#include "fs_info.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

using test_mounts::run;
using test_mounts::st_dev_of;

namespace {

const double kDeadline = 20;

struct Event {
	int32 opcode = -1;
	int32 dev = -1;

	bool operator==(const Event& other) const
	{
		return opcode == other.opcode && dev == other.dev;
	}
};

std::ostream& operator<<(std::ostream& out, const Event& event)
{
	return out << (event.opcode == B_DEVICE_MOUNTED ? "mounted "
			: event.opcode == B_DEVICE_UNMOUNTED ? "unmounted " : "other ")
		<< event.dev;
}

Event event_of(const BMessage* message)
{
	Event event;
	if (message->what != B_NODE_MONITOR || message->FindInt32("opcode", &event.opcode) != B_OK)
		return Event();
	const char* field = event.opcode == B_DEVICE_MOUNTED ? "new device" : "device";
	message->FindInt32(field, &event.dev);
	return event;
}

Event mounted(dev_t dev)
{
	return Event{B_DEVICE_MOUNTED, tw::volume_dev(dev)};
}

Event unmounted(dev_t dev)
{
	return Event{B_DEVICE_UNMOUNTED, tw::volume_dev(dev)};
}

int mount_tmpfs(const std::string& path)
{
	if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
		return errno;
	return mount("tarnwick-test", path.c_str(), "tmpfs", 0, "size=1m") == 0 ? 0 : errno;
}

int unmount(const std::string& path)
{
	return umount2(path.c_str(), 0) == 0 ? 0 : errno;
}

// Quits the run at once when the roster cannot watch, so a failure does not
// wait for the deadline.
bool start_watching(BVolumeRoster& roster, TestApp& app)
{
	status_t status = roster.StartWatching(BMessenger(&app));
	if (status != B_OK) {
		ADD_FAILURE() << "StartWatching: " << strerror(status);
		app.Quit();
	}
	return status == B_OK;
}

#define ENTER_NAMESPACE_OR_SKIP()                                      \
	do {                                                               \
		std::string why;                                               \
		if (!test_mounts::enter_private_mount_namespace(&why))         \
			GTEST_SKIP() << why;                                       \
	} while (false)

} // namespace

TEST(MountWatchTest, NoWatchWithoutAnApplication)
{
	ASSERT_EQ(be_app, nullptr);
	BVolumeRoster roster;
	EXPECT_EQ(roster.StartWatching(BMessenger()), B_NO_INIT);
	tw::MountWatch watch{BMessenger()};
	EXPECT_EQ(watch.Start(), B_NO_INIT);
	EXPECT_FALSE(watch.IsWatching());
}

// A tmpfs mount and unmount are one message each; a bind mount, a read-only
// remount and a move between them send none. Each step waits for the message
// of a sentinel mount, so the steps are seen one wake-up at a time.
TEST(MountWatchTest, MountAndUnmountButNotBindRemountOrMove)
{
	ENTER_NAMESPACE_OR_SKIP();
	TempDir dir;
	std::string a = dir / "a", b = dir / "b", c = dir / "c", sentinel = dir / "sentinel";
	test_mounts::UnmountAtEnd cleanup({a, b, c, sentinel});
	ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
	ASSERT_EQ(mkdir(c.c_str(), 0755), 0);

	TestApp app;
	BVolumeRoster roster;
	std::vector<Event> events, expected;
	dev_t devA = 0, devSentinel = 0;
	fs_info info = {};
	status_t infoStatus = B_ERROR;

	app.ready = [&](TestApp& app) {
		if (!start_watching(roster, app) || mount_tmpfs(a) != 0) {
			ADD_FAILURE() << "cannot watch or mount tmpfs";
			app.Quit();
			return;
		}
		devA = st_dev_of(a);
		expected.push_back(mounted(devA));
	};
	app.received = [&](TestApp& app, BMessage* message) {
		events.push_back(event_of(message));
		size_t count = events.size();
		if (count > expected.size() || events.back() != expected[count - 1]) {
			app.Quit();
			return;
		}
		switch (count) {
			case 1:
				infoStatus = fs_stat_dev(events[0].dev, &info);
				EXPECT_EQ(mount(a.c_str(), b.c_str(), nullptr, MS_BIND, nullptr), 0);
				EXPECT_EQ(mount_tmpfs(sentinel), 0);
				devSentinel = st_dev_of(sentinel);
				expected.push_back(mounted(devSentinel));
				break;
			case 2:
				EXPECT_EQ(mount(nullptr, a.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
							  nullptr), 0);
				EXPECT_EQ(unmount(sentinel), 0);
				expected.push_back(unmounted(devSentinel));
				break;
			case 3:
				EXPECT_EQ(mount(b.c_str(), c.c_str(), nullptr, MS_MOVE, nullptr), 0);
				EXPECT_EQ(mount_tmpfs(sentinel), 0);
				devSentinel = st_dev_of(sentinel);
				expected.push_back(mounted(devSentinel));
				break;
			case 4:
				// The bind mount, now at c, keeps the volume.
				EXPECT_EQ(unmount(a), 0);
				EXPECT_EQ(unmount(sentinel), 0);
				expected.push_back(unmounted(devSentinel));
				break;
			case 5:
				EXPECT_EQ(unmount(c), 0);
				expected.push_back(unmounted(devA));
				break;
			default:
				app.Quit();
		}
	};
	EXPECT_TRUE(app.RunFor(kDeadline)) << "timed out after " << events.size() << " messages";
	EXPECT_EQ(events, expected);

	ASSERT_EQ(infoStatus, B_OK);
	EXPECT_EQ(info.dev, tw::volume_dev(devA));
	EXPECT_EQ(info.flags, 0u) << "tmpfs is never linked";
	EXPECT_STREQ(info.volume_name, "a");
	EXPECT_STREQ(info.fsh_name, "tmpfs");
	EXPECT_STREQ(info.device_name, "tarnwick-test");
}

// The volume is gone again before its message is handled: fs_stat_dev refuses
// it, although the table has not caught up yet.
TEST(MountWatchTest, VolumeGoneBeforeItsMessageIsRefused)
{
	ENTER_NAMESPACE_OR_SKIP();
	TempDir dir;
	std::string x = dir / "x";
	test_mounts::UnmountAtEnd cleanup({x});
	TestApp app;
	BVolumeRoster roster;
	std::vector<Event> events;
	dev_t devX = 0;
	status_t whileGone = B_OK, afterUnmount = B_OK;
	char mountPoint[B_PATH_NAME_LENGTH] = "";

	app.ready = [&](TestApp& app) {
		if (!start_watching(roster, app) || mount_tmpfs(x) != 0) {
			ADD_FAILURE() << "cannot watch or mount tmpfs";
			app.Quit();
			return;
		}
		devX = st_dev_of(x);
	};
	app.received = [&](TestApp& app, BMessage* message) {
		events.push_back(event_of(message));
		fs_info info;
		if (events.size() == 1) {
			EXPECT_EQ(fs_mount_point(events[0].dev, mountPoint, sizeof(mountPoint)), B_OK);
			EXPECT_EQ(unmount(x), 0);
			whileGone = fs_stat_dev(events[0].dev, &info);
		} else {
			afterUnmount = fs_stat_dev(events[0].dev, &info);
			app.Quit();
		}
	};
	EXPECT_TRUE(app.RunFor(kDeadline));
	EXPECT_EQ(events, (std::vector<Event>{mounted(devX), unmounted(devX)}));
	EXPECT_STREQ(mountPoint, x.c_str());
	EXPECT_LT(whileGone, 0);
	EXPECT_LT(afterUnmount, 0);
}

// Without a roster, a walk from cookie 0 reads the table afresh.
TEST(MountWatchTest, NextDevWithoutARosterSeesTheLiveTable)
{
	ENTER_NAMESPACE_OR_SKIP();
	TempDir dir;
	std::string y = dir / "y";
	test_mounts::UnmountAtEnd cleanup({y});
	ASSERT_EQ(mount_tmpfs(y), 0);
	int32 devY = tw::volume_dev(st_dev_of(y));

	auto walk = [] {
		std::vector<int32> devs;
		int32 cookie = 0, dev;
		while ((dev = next_dev(&cookie)) >= 0)
			devs.push_back(dev);
		EXPECT_EQ(next_dev(&cookie), dev) << "the end stays the end";
		return devs;
	};
	std::vector<int32> devs = walk();
	tw::VolumeTable table;
	ASSERT_EQ(table.Read(tw::VolumeTable::kProcMountInfo, tw::system_volume_probe()), B_OK);
	std::vector<int32> inOrder;
	for (const tw::Volume& volume : table.Volumes())
		inOrder.push_back(volume.dev);
	EXPECT_EQ(devs, inOrder) << "next_dev walks in mount order";
	ASSERT_FALSE(devs.empty());
	EXPECT_EQ(devs.back(), devY) << "the newest mount comes last";

	fs_info info;
	ASSERT_EQ(fs_stat_dev(devY, &info), B_OK);
	EXPECT_STREQ(info.volume_name, "y");
	struct stat st;
	ASSERT_EQ(stat(y.c_str(), &st), 0);
	EXPECT_EQ(info.root, st.st_ino);
	// A memory filesystem is never linked: its size is not asked for.
	EXPECT_EQ(info.flags, 0u);
	EXPECT_EQ(info.total_blocks, 0);

	ASSERT_EQ(stat("/", &st), 0);
	ASSERT_EQ(fs_stat_dev(tw::volume_dev(st.st_dev), &info), B_OK);
	const tw::Volume* root = table.Find(tw::volume_dev(st.st_dev));
	ASSERT_NE(root, nullptr);
	EXPECT_STREQ(info.volume_name, root->label.empty() ? "/" : root->label.c_str())
		<< "the root filesystem is \"/\" unless it has a label";

	ASSERT_EQ(unmount(y), 0);
	devs = walk();
	EXPECT_EQ(std::find(devs.begin(), devs.end(), devY), devs.end());
	EXPECT_LT(fs_stat_dev(devY, &info), 0);
	EXPECT_EQ(fs_stat_dev(devY, nullptr), B_BAD_VALUE);
	int32 bad = -1;
	EXPECT_LT(next_dev(&bad), 0);
	EXPECT_LT(next_dev(nullptr), 0);
}

// Loop-mounted images: labels, st_dev (btrfs shows another number in the mount
// table), flags, and the messages of a real mount and unmount.
TEST(MountWatchTest, LoopMountedExt4AndBtrfs)
{
	if (!test_mounts::is_real_root())
		GTEST_SKIP() << "needs root to loop-mount images";
	ENTER_NAMESPACE_OR_SKIP();
	TempDir dir;
	std::string ext4Image = dir / "ext4.img", btrfsImage = dir / "btrfs.img";
	for (auto [type, image, label] : {std::tuple{"ext4", ext4Image, "Photos 2024"},
			 std::tuple{"btrfs", btrfsImage, "Backup Disk"}}) {
		std::string why = test_mounts::make_image(type, image, label);
		if (!why.empty())
			GTEST_SKIP() << why;
	}
	std::string e = dir / "photos", b = dir / "backup";
	test_mounts::UnmountAtEnd cleanup({e, b});
	ASSERT_EQ(mkdir(e.c_str(), 0755), 0);
	ASSERT_EQ(mkdir(b.c_str(), 0755), 0);

	TestApp app;
	BVolumeRoster roster;
	std::vector<Event> events, expected;
	fs_info ext4Info = {}, btrfsInfo = {}, btrfsReadOnly = {};
	status_t ext4Status = B_ERROR, btrfsStatus = B_ERROR, readOnlyStatus = B_ERROR;
	std::string skip;

	auto loop_mount = [&](const std::string& image, const std::string& path) {
		std::string output;
		if (run({"mount", "-o", "loop", image, path}, &output) != 0) {
			skip = "mount -o loop failed: " + output;
			app.Quit();
			return false;
		}
		expected.push_back(mounted(st_dev_of(path)));
		return true;
	};
	app.ready = [&](TestApp& app) {
		if (start_watching(roster, app))
			loop_mount(ext4Image, e);
	};
	app.received = [&](TestApp& app, BMessage* message) {
		events.push_back(event_of(message));
		if (events.back() != expected[events.size() - 1]) {
			app.Quit();
			return;
		}
		switch (events.size()) {
			case 1:
				ext4Status = fs_stat_dev(events.back().dev, &ext4Info);
				loop_mount(btrfsImage, b);
				break;
			case 2:
				btrfsStatus = fs_stat_dev(events.back().dev, &btrfsInfo);
				EXPECT_EQ(run({"mount", "-o", "remount,ro", b}), 0);
				EXPECT_EQ(run({"umount", e}), 0);
				expected.push_back(unmounted(ext4Info.dev));
				break;
			case 3:
				readOnlyStatus = fs_stat_dev(btrfsInfo.dev, &btrfsReadOnly);
				EXPECT_EQ(run({"umount", b}), 0);
				expected.push_back(unmounted(btrfsInfo.dev));
				break;
			default:
				app.Quit();
		}
	};
	bool finished = app.RunFor(kDeadline);
	if (!skip.empty())
		GTEST_SKIP() << skip;
	EXPECT_TRUE(finished) << "timed out after " << events.size() << " messages";
	EXPECT_EQ(events, expected);

	ASSERT_EQ(ext4Status, B_OK);
	EXPECT_STREQ(ext4Info.volume_name, "Photos 2024");
	EXPECT_STREQ(ext4Info.fsh_name, "ext4");
	EXPECT_EQ(strncmp(ext4Info.device_name, "/dev/loop", 9), 0) << ext4Info.device_name;
	EXPECT_EQ(ext4Info.flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_HAS_ATTR));
	EXPECT_GT(ext4Info.total_blocks, 0);

	ASSERT_EQ(btrfsStatus, B_OK);
	EXPECT_STREQ(btrfsInfo.volume_name, "Backup Disk");
	EXPECT_STREQ(btrfsInfo.fsh_name, "btrfs");
	EXPECT_EQ(btrfsInfo.flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_HAS_ATTR));
	EXPECT_EQ(btrfsInfo.dev, expected[1].dev) << "st_dev, not the mount table's number";

	ASSERT_EQ(readOnlyStatus, B_OK);
	EXPECT_EQ(btrfsReadOnly.flags,
		(uint32)(B_FS_IS_PERSISTENT | B_FS_HAS_ATTR | B_FS_IS_READONLY));
	EXPECT_STREQ(btrfsReadOnly.volume_name, "Backup Disk");
}
