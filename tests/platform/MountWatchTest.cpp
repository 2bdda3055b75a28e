// Mount and unmount messages from BVolumeRoster in a running application, and
// next_dev / fs_stat_dev on the live table, against real mounts in a private
// mount namespace: tmpfs (root, or any user where user namespaces are allowed)
// and loop-mounted ext4 and btrfs images (root). The watch's races (volumes
// gone or reused before their message, mounts attached late) are
// MountWatchRaceTest.cpp.
#include "VolumeRoster.h"

#include "MountWatch.h"
#include "MountWatchTestFixtures.h"
#include "TempDir.h"
#include "TestApp.h"
#include "VolumeTable.h"
#include "LinuxAdditions.h"
#include "fs_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace mount_watch_test;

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
	EXPECT_STREQ(info.fsh_name, "tmpfs");
	EXPECT_STREQ(info.volume_name, "") << "no names are held for memory filesystems";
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
	tw::VolumeTable table(tw::system_mount_source());
	ASSERT_EQ(table.Read(), B_OK);
	EXPECT_EQ(devs, table.Devices()) << "next_dev walks in mount order";
	tw::VolumeTable lines(std::make_unique<tw::MountInfoSource>(tw::kProcMountInfo));
	ASSERT_EQ(lines.Read(), B_OK);
	EXPECT_EQ(devs, lines.Devices()) << "listmount's order is mountinfo's";
	ASSERT_FALSE(devs.empty());
	EXPECT_EQ(devs.back(), devY) << "the newest mount comes last";
	// The volumes a user can link alone: the same order, without the tmpfs.
	std::vector<int32> linkable;
	int32 cookie = 0, device;
	while ((device = next_linkable_dev(&cookie)) >= 0)
		linkable.push_back(device);
	std::vector<int32> expectedLinkable;
	for (int32 d : devs) {
		fs_info each;
		if (fs_stat_dev(d, &each) == B_OK && each.flags != 0)
			expectedLinkable.push_back(d);
	}
	EXPECT_EQ(linkable, expectedLinkable);
	EXPECT_FALSE(linkable.empty());

	fs_info info;
	ASSERT_EQ(fs_stat_dev(devY, &info), B_OK);
	// A memory filesystem is never linked: it is answered from the table,
	// which holds its type but no names, and its size is not asked for.
	EXPECT_EQ(info.flags, 0u);
	EXPECT_STREQ(info.fsh_name, "tmpfs");
	EXPECT_STREQ(info.volume_name, "");
	EXPECT_EQ(info.total_blocks, 0);

	struct stat st;
	ASSERT_EQ(stat("/", &st), 0);
	ASSERT_EQ(fs_stat_dev(tw::volume_dev(st.st_dev), &info), B_OK);
	EXPECT_EQ(info.root, st.st_ino);
	std::optional<tw::Volume> root = table.Find(tw::volume_dev(st.st_dev));
	ASSERT_TRUE(root);
	EXPECT_STREQ(info.volume_name, root->label.empty() ? "/" : root->label.c_str())
		<< "the root filesystem is \"/\" unless it has a label";
	// The name alone, as the table knows it: the same, and none for tmpfs.
	char name[B_FILE_NAME_LENGTH];
	ASSERT_EQ(fs_volume_name(tw::volume_dev(st.st_dev), name, sizeof(name)), B_OK);
	EXPECT_STREQ(name, info.volume_name);
	EXPECT_EQ(fs_volume_name(devY, name, sizeof(name)), B_ENTRY_NOT_FOUND);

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
	LOOP_MOUNTS_OR_SKIP("loop-mount images");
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
	fs_info ext4Info = {}, btrfsInfo = {}, btrfsReadOnly = {}, ext4Linkable = {};
	status_t ext4Status = B_ERROR, btrfsStatus = B_ERROR, readOnlyStatus = B_ERROR,
			 linkableStatus = B_ERROR, ext4FsidStatus = B_ERROR, btrfsFsidStatus = B_ERROR;
	uint64 ext4Fsid = 0, btrfsFsid = 0, btrfsFsidAgain = 0;
	auto fsid_of = [](const std::string& path) {
		struct statvfs sizes;
		return statvfs(path.c_str(), &sizes) == 0 ? (uint64)sizes.f_fsid : 0;
	};
	uint64 ext4Expected = 0, btrfsExpected = 0;
	std::string skip;

	auto loop_mount = [&](const std::string& image, const std::string& path) {
		std::string output;
		if (run({"mount", "-o", "loop", image, path}, &output) != 0) {
			skip = "mount -o loop failed: " + output;
			app.Quit();
			return false;
		}
		expected.push_back(mounted(st_dev_of(path)));
		(path == e ? ext4Expected : btrfsExpected) = fsid_of(path);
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
				// What a link needs first; the rest, looked at only now, after.
				linkableStatus = fs_stat_linkable(events.back().dev, &ext4Linkable);
				ext4Status = fs_stat_dev(events.back().dev, &ext4Info);
				// Kept from fs_stat_dev's statfs.
				ext4FsidStatus = fs_volume_fsid(events.back().dev, &ext4Fsid);
				loop_mount(btrfsImage, b);
				break;
			case 2:
				// Asked first, then again from what the first call kept.
				btrfsFsidStatus = fs_volume_fsid(events.back().dev, &btrfsFsid);
				EXPECT_EQ(fs_volume_fsid(events.back().dev, &btrfsFsidAgain), B_OK);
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
	ASSERT_EQ(linkableStatus, B_OK);
	EXPECT_EQ(ext4Linkable.dev, ext4Info.dev);
	EXPECT_STREQ(ext4Linkable.volume_name, ext4Info.volume_name);
	EXPECT_STREQ(ext4Linkable.device_name, ext4Info.device_name);
	EXPECT_STREQ(ext4Linkable.fsh_name, "ext4");
	EXPECT_EQ(ext4Linkable.flags, (uint32)B_FS_IS_PERSISTENT);
	EXPECT_EQ(ext4Linkable.total_blocks, 0) << "no statfs";
	ASSERT_EQ(ext4FsidStatus, B_OK);
	EXPECT_EQ(ext4Fsid, ext4Expected);
	ASSERT_EQ(btrfsFsidStatus, B_OK);
	EXPECT_EQ(btrfsFsid, btrfsExpected);
	EXPECT_EQ(btrfsFsidAgain, btrfsExpected);
	EXPECT_NE(ext4Fsid, btrfsFsid);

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

// Where statmount reports no source (kernels before about 6.11), it is found
// elsewhere: a block device's node from sysfs, anything else in mountinfo
// under the mount's reused ID.
TEST(MountWatchTest, SourcesFoundWhereStatmountGivesNone)
{
	ENTER_NAMESPACE_OR_SKIP();
	if (!tw::ListMountSource::Available())
		GTEST_SKIP() << "this kernel has no listmount";
	TempDir dir;
	std::string t = dir / "t";
	test_mounts::UnmountAtEnd cleanup({t});
	ASSERT_EQ(mount_tmpfs(t), 0);

	tw::ListMountSource source;
	std::vector<uint64> ids;
	ASSERT_EQ(source.ListIds(0, &ids), B_OK);
	tw::MountRecord tmpfs;
	bool found = false;
	for (uint64 id : ids) {
		if (source.Describe(id, &tmpfs) == B_OK && tmpfs.target == t) {
			found = true;
			break;
		}
	}
	ASSERT_TRUE(found) << "the tmpfs is not listed";
	EXPECT_EQ(tmpfs.source, "tarnwick-test");
	tmpfs.source.clear();
	tmpfs.sourceKnown = false;
	EXPECT_EQ(source.FindSource(tmpfs), "tarnwick-test");

	if (!test_mounts::is_real_root())
		return;
	std::string image = dir / "b.img";
	ASSERT_EQ(truncate_file(image, 1 << 20), 0);
	std::string loop;
	ASSERT_EQ(run({"losetup", "-f", "--show", image}, &loop), 0) << loop;
	while (!loop.empty() && loop.back() == '\n')
		loop.pop_back();
	struct stat st;
	bool isBlock = stat(loop.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
	std::string node = isBlock ? tw::block_device_node(st.st_rdev) : std::string();
	run({"losetup", "-d", loop});
	ASSERT_TRUE(isBlock) << loop;
	EXPECT_EQ(node, loop);
	EXPECT_EQ(tw::block_device_node(makedev(0, 21)), "") << "no block device";
}

// A mount point's path can be as long as any path: a description must hold
// it whole, however long, and the fields around it.
TEST(MountWatchTest, DescribesMountPointsOfEveryLength)
{
	ENTER_NAMESPACE_OR_SKIP();
	if (!tw::ListMountSource::Available())
		GTEST_SKIP() << "this kernel has no listmount";
	TempDir dir;
	for (size_t length : {(size_t)1, (size_t)2000, (size_t)3500, (size_t)4000}) {
		SCOPED_TRACE("path of about " + std::to_string(length) + " bytes");
		std::string path = dir / ("m" + std::to_string(length));
		ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << strerror(errno);
		while (path.size() < length) {
			path += "/" + std::string(std::min<size_t>(200, length - path.size() + 1), 'd');
			ASSERT_TRUE(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) << strerror(errno);
		}
		path += "/t";
		test_mounts::UnmountAtEnd cleanup({path});
		ASSERT_EQ(mount_tmpfs(path), 0);

		tw::ListMountSource source;
		std::vector<uint64> ids;
		ASSERT_EQ(source.ListIds(0, &ids), B_OK);
		ASSERT_FALSE(ids.empty());
		tw::MountRecord record;
		ASSERT_EQ(source.Describe(ids.back(), &record), B_OK);
		EXPECT_EQ(record.target, path);
		EXPECT_EQ(record.fstype, "tmpfs");
		EXPECT_TRUE(record.sourceKnown);
		EXPECT_EQ(record.source, "tarnwick-test");
		EXPECT_EQ(record.devno, st_dev_of(path));
	}
}

// The IDs above any one of them, however many: the list grows in pieces of
// several sizes, and neither an ID at a piece's edge nor one after it is lost
// or given twice.
TEST(MountWatchTest, ListsTheIdsAboveAnyOneAcrossPieces)
{
	ENTER_NAMESPACE_OR_SKIP();
	if (!tw::ListMountSource::Available())
		GTEST_SKIP() << "this kernel has no listmount";
	TempDir dir;
	std::vector<std::string> paths;
	for (int i = 0; i < 700; i++)
		paths.push_back(dir / ("t" + std::to_string(i)));
	test_mounts::UnmountAtEnd cleanup(paths);
	for (const std::string& path : paths)
		ASSERT_EQ(mount_tmpfs(path), 0) << path;

	tw::ListMountSource source;
	std::vector<uint64> all;
	ASSERT_EQ(source.ListAllIds(0, &all, nullptr), B_OK);
	ASSERT_GE(all.size(), paths.size());
	ASSERT_TRUE(std::is_sorted(all.begin(), all.end()));
	ASSERT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an ID given twice";
	for (size_t above : {(size_t)0, (size_t)1, all.size() - 17, all.size() - 16,
			 all.size() - 15, all.size() - 81, all.size() - 600, all.size() - 1}) {
		SCOPED_TRACE("above the ID at " + std::to_string(above) + " of " + std::to_string(all.size()));
		std::vector<uint64> ids = {42};
		ASSERT_EQ(source.ListIds(all[above], &ids), B_OK);
		EXPECT_EQ(ids, std::vector<uint64>(all.begin() + (long)above + 1, all.end()));
	}
	std::vector<uint64> none;
	ASSERT_EQ(source.ListIds(all.back(), &none), B_OK);
	EXPECT_TRUE(none.empty());
}
