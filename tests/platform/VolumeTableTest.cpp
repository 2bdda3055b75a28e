// The volume mapping from fixture mount tables (no root needed): one volume per
// device, flags, names, what a reread finds changed, and what is asked of the
// system for it. What a wake-up finds is VolumeTableWakeUpTest.cpp; tables
// kept over many mounts VolumeTableKeptTest.cpp.
#include "VolumeTable.h"

#include "TempDir.h"
#include "VolumeFixtures.h"
#include "VolumeTableTestFixtures.h"
#include "LinuxAdditions.h"
#include "fs_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sys/sysmacros.h>

using namespace volume_table_test;

INSTANTIATE_TEST_SUITE_P(BothSources, VolumeMappingTest,
	::testing::Values(Kind::kMountInfo, Kind::kListMount),
	[](const ::testing::TestParamInfo<Kind>& info) {
		return info.param == Kind::kMountInfo ? std::string("MountInfo") : std::string("ListMount");
	});

TEST(VolumeTableTest, OneVolumePerDeviceInMountOrder)
{
	auto table = read_fixture("desktop.mountinfo");
	// 19 lines; /srv/share is a bind mount of /home.
	std::vector<int32> expected = {dev(0, 21), dev(0, 22), dev(0, 5), dev(0, 23), dev(0, 24),
		dev(259, 2), dev(0, 26), dev(259, 1), dev(259, 3), dev(0, 31), dev(0, 40), dev(8, 17),
		dev(8, 33), dev(0, 55), dev(0, 60), dev(0, 61), dev(7, 0), dev(0, 62)};
	EXPECT_EQ(devs_of(*table), expected);
	EXPECT_EQ(table->Devices().size(), 18u);
	EXPECT_EQ(dev(259, 2), 66306) << "dev is the st_dev stat(2) gives: makedev(major, minor)";
	EXPECT_FALSE(table->Find(dev(9, 9)));
}

TEST_P(VolumeMappingTest, BindMountsAreOneVolumeWhileAnyMountRemains)
{
	auto table = read_fixture("desktop.mountinfo", null_probe(), nullptr, GetParam());
	std::optional<Volume> home = table->Find(dev(259, 3));
	ASSERT_TRUE(home);
	EXPECT_EQ(home->mountCount, 2);
	EXPECT_EQ(home->mountPoint, "/home");
	EXPECT_EQ(home->name, "home");

	// /home is unmounted, its bind mount at /srv/share stays.
	auto after = read_fixture("desktop-after.mountinfo", null_probe(), nullptr, GetParam());
	std::optional<Volume> still = after->Find(dev(259, 3));
	ASSERT_TRUE(still);
	EXPECT_EQ(still->mountCount, 1);
	EXPECT_EQ(still->mountPoint, "/srv/share");
	EXPECT_EQ(still->name, "share");
	// A wake-up between the two tells nothing of it.
	change_to(table, "desktop-after.mountinfo");
	VolumeTableDiff diff;
	ASSERT_EQ(update_table(*table, &diff), B_OK);
	EXPECT_EQ(table->Find(dev(259, 3))->mountPoint, "/srv/share");
	for (int32 changed : diff.appeared)
		EXPECT_NE(changed, dev(259, 3));
	for (int32 changed : diff.disappeared)
		EXPECT_NE(changed, dev(259, 3));
}

TEST_P(VolumeMappingTest, PseudoAndMemoryFilesystemsHaveNoFlags)
{
	auto table = read_fixture("desktop.mountinfo", null_probe(), nullptr, GetParam());
	struct Case {
		int32 dev;
		const char* name;
		const char* fstype;
	} cases[] = {{dev(0, 21), "proc", "proc"}, {dev(0, 22), "sys", "sysfs"},
		{dev(0, 5), "dev", "devtmpfs"}, {dev(0, 23), "pts", "devpts"}, {dev(0, 24), "run", "tmpfs"},
		{dev(0, 26), "cgroup", "cgroup2"}, {dev(0, 31), "tmp", "tmpfs"},
		{dev(0, 62), "merged", "overlay"}};
	for (const Case& c : cases) {
		std::optional<Volume> volume = table->Find(c.dev);
		ASSERT_TRUE(volume) << c.name;
		EXPECT_EQ(volume->flags, 0u) << c.name;
		EXPECT_EQ(volume->fstype, c.fstype) << c.name;
		// Nothing links them: the table holds no names, mount points or
		// sources of theirs.
		EXPECT_EQ(volume->name, "") << c.name;
		EXPECT_EQ(volume->mountPoint, "") << c.name;
		EXPECT_EQ(volume->source, "") << c.name;
	}
}

TEST_P(VolumeMappingTest, FlagsOfRealFilesystems)
{
	auto table = read_fixture("desktop.mountinfo", null_probe(), nullptr, GetParam());
	auto flags = [&](int32 d) {
		std::optional<Volume> volume = table->Find(d);
		return volume ? volume->flags : 0xFFFFFFFFu;
	};
	EXPECT_EQ(flags(dev(259, 2)), (uint32)B_FS_IS_PERSISTENT);                       // ext4 /
	EXPECT_EQ(flags(dev(259, 1)), (uint32)B_FS_IS_PERSISTENT);                       // vfat
	EXPECT_EQ(flags(dev(8, 17)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY));   // mounted ro
	EXPECT_EQ(flags(dev(7, 0)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY));    // superblock ro
	EXPECT_EQ(flags(dev(0, 55)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_SHARED));     // nfs4
	EXPECT_EQ(flags(dev(0, 60)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_SHARED));     // fuse.sshfs
	EXPECT_EQ(flags(dev(0, 61)), (uint32)B_FS_IS_PERSISTENT);                        // plain fuse
	EXPECT_EQ(flags(dev(0, 40)), (uint32)B_FS_IS_PERSISTENT);                        // btrfs

	auto after = read_fixture("desktop-after.mountinfo", null_probe(), nullptr, GetParam());
	std::optional<Volume> data = after->Find(dev(0, 40));
	ASSERT_TRUE(data);
	EXPECT_EQ(data->flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY)) << "remounted ro";
	std::optional<Volume> cloud = after->Find(dev(0, 31));
	ASSERT_TRUE(cloud);
	EXPECT_EQ(cloud->fstype, "fuse.rclone");
	EXPECT_EQ(cloud->flags, (uint32)B_FS_IS_PERSISTENT) << "FUSE mounts are volumes";
}

TEST_P(VolumeMappingTest, UnlabelledVolumesAreNamedByTheirMountPoint)
{
	auto table = read_fixture("desktop.mountinfo", null_probe(), nullptr, GetParam());
	EXPECT_EQ(table->Find(dev(259, 2))->name, "/");
	EXPECT_EQ(table->Find(dev(259, 1))->name, "efi");
	EXPECT_EQ(table->Find(dev(8, 17))->name, "CAMERA");
	EXPECT_EQ(table->Find(dev(8, 33))->name, "My Disk");
	EXPECT_EQ(table->Find(dev(8, 33))->mountPoint, "/media/user/My Disk");
	EXPECT_EQ(table->Find(dev(0, 55))->name, "nas");
	EXPECT_EQ(table->Find(dev(0, 60))->name, "remote");
	for (int32 d : table->Devices())
		EXPECT_TRUE(table->Find(d)->label.empty()) << table->Find(d)->mountPoint;

	std::optional<Volume> root = table->Find(dev(259, 2));
	EXPECT_EQ(root->source, "/dev/nvme0n1p2");
	EXPECT_EQ(root->fstype, "ext4");
	EXPECT_EQ(root->mountPoint, "/");
}

TEST_P(VolumeMappingTest, ProbedLabelsAndFlags)
{
	FakeProbe probe;
	probe.labels["/"] = "System";
	probe.labels["/media/user/CAMERA"] = "EOS_DIGITAL";
	probe.labels["/media/user/My Disk"] = "Big Disk";
	probe.labels["/proc"] = "never asked";
	probe.removableSources = {"/dev/sdb1", "/dev/sdc1"};
	probe.attributeTypes = {"ext4", "btrfs"};
	auto table = read_fixture("desktop.mountinfo", probe, nullptr, GetParam());

	EXPECT_EQ(table->Find(dev(259, 2))->name, "System");
	EXPECT_EQ(table->Find(dev(259, 2))->label, "System");
	EXPECT_EQ(table->Find(dev(8, 17))->name, "EOS_DIGITAL");
	EXPECT_EQ(table->Find(dev(8, 33))->name, "Big Disk");
	EXPECT_EQ(table->Find(dev(259, 1))->name, "efi") << "an empty label falls back";
	EXPECT_EQ(table->Find(dev(0, 21))->label, "") << "never asked for pseudo filesystems";

	EXPECT_EQ(table->Find(dev(8, 17))->flags,
		(uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY | B_FS_IS_REMOVABLE));
	EXPECT_EQ(table->Find(dev(8, 33))->flags,
		(uint32)(B_FS_IS_PERSISTENT | B_FS_IS_REMOVABLE | B_FS_HAS_ATTR));
	EXPECT_EQ(table->Find(dev(259, 2))->flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_HAS_ATTR));
	EXPECT_EQ(table->Find(dev(0, 24))->flags, 0u) << "tmpfs stays 0 whatever the probe says";

	// Labels are looked up once per real filesystem, never for pseudo ones,
	// and not again for a bind mount.
	std::vector<std::string> expected = {"/", "/boot/efi", "/home", "/data",
		"/media/user/CAMERA", "/media/user/My Disk", "/mnt/nas", "/home/user/remote",
		"/mnt/fusefs", "/mnt/iso"};
	EXPECT_EQ(probe.asked, expected);
}

TEST_P(VolumeMappingTest, DevicesNamedAreTheLinkableVolumesOfThoseNamesInMountOrder)
{
	FakeProbe probe;
	probe.labels["/"] = "System";
	probe.labels["/media/user/CAMERA"] = "Shared";
	probe.labels["/media/user/My Disk"] = "Shared";
	auto table = read_fixture("desktop.mountinfo", probe, nullptr, GetParam());

	struct Case {
		std::vector<std::string> names;
		std::vector<int32> devices;
	};
	const Case cases[] = {
		{{"Shared"}, {dev(8, 17), dev(8, 33)}},
		{{"efi"}, {dev(259, 1)}},                          // unlabelled: by its mount point
		{{"efi", "System"}, {dev(259, 2), dev(259, 1)}},   // mount order, not the names'
		{{"CAMERA"}, {}},                                  // a label hides the mount point's name
		{{"tmp", "proc", ""}, {}},                         // no pseudo or memory filesystem
		{{}, {}},
	};
	for (const Case& c : cases) {
		std::string what = ::testing::PrintToString(c.names);
		EXPECT_EQ(table->DevicesNamed(c.names), c.devices) << what;
		// The same as a walk over every linkable volume's name.
		std::vector<int32> walked;
		int32 cookie = 0;
		for (int32 d; (d = table->NextDevice(&cookie, true)) >= 0; ) {
			std::string name;
			if (table->FindName(d, &name, nullptr)
				&& std::find(c.names.begin(), c.names.end(), name) != c.names.end())
				walked.push_back(d);
		}
		EXPECT_EQ(walked, c.devices) << what;
	}
}

TEST_P(VolumeMappingTest, ARereadProbesOnlyNewFilesystems)
{
	FakeProbe first;
	first.labels["/media/user/My Disk"] = "Big Disk";
	first.removableSources = {"/dev/sdc1"};
	auto before = read_fixture("desktop.mountinfo", first, nullptr, GetParam());
	// The removable flag is looked at when first asked for, and kept.
	EXPECT_TRUE(before->Find(dev(8, 33))->flags & B_FS_IS_REMOVABLE);

	FakeProbe second;
	second.labels["/media/user/My Disk"] = "asked again";
	second.labels["/media/user/STICK"] = "STICK 64";
	second.removableSources = {"/dev/sdd1"};
	auto after = read_fixture("desktop-after.mountinfo", second, before.get(), GetParam());

	// Only the exfat stick and the rclone mount that took /tmp's number are new
	// (listed in the order of their IDs by listmount).
	std::vector<std::string> expected = {"/media/user/STICK", "/home/user/cloud"};
	if (GetParam() == Kind::kListMount)
		std::swap(expected[0], expected[1]);
	EXPECT_EQ(second.asked, expected);
	std::optional<Volume> disk = after->Find(dev(8, 33));
	EXPECT_EQ(disk->name, "Big Disk");
	EXPECT_TRUE(disk->flags & B_FS_IS_REMOVABLE);
	EXPECT_EQ(after->Find(dev(8, 49))->name, "STICK 64");
	EXPECT_TRUE(after->Find(dev(8, 49))->flags & B_FS_IS_REMOVABLE);
	// A moved volume without a label takes the name of its new mount point.
	EXPECT_EQ(after->Find(dev(0, 55))->name, "nas-archive");
}

TEST(VolumeTableTest, DiffGivesExactlyTheVolumesThatCameAndWent)
{
	auto before = read_fixture("desktop.mountinfo");
	auto after = read_fixture("desktop-after.mountinfo");

	// The camera went, the exfat stick came, /tmp's tmpfs went and an rclone
	// mount took its device number. /home went but its bind mount stays;
	// /data was remounted ro and /mnt/nas moved: no events.
	VolumeTableDiff diff = reread_diff("desktop.mountinfo", "desktop-after.mountinfo");
	EXPECT_EQ(diff.appeared, (std::vector<int32>{dev(8, 49), dev(0, 31)}));
	EXPECT_EQ(diff.disappeared, (std::vector<int32>{dev(0, 31), dev(8, 17)}));

	VolumeTableDiff back = reread_diff("desktop-after.mountinfo", "desktop.mountinfo");
	EXPECT_EQ(back.appeared, (std::vector<int32>{dev(0, 31), dev(8, 17)}));
	EXPECT_EQ(back.disappeared, (std::vector<int32>{dev(8, 49), dev(0, 31)}));

	EXPECT_TRUE(reread_diff("desktop.mountinfo", "desktop.mountinfo").IsEmpty());
	VolumeTableDiff all = reread_diff("empty.mountinfo", "desktop.mountinfo");
	EXPECT_EQ(all.appeared, devs_of(*before));
	EXPECT_TRUE(all.disappeared.empty());
	VolumeTableDiff none = reread_diff("desktop.mountinfo", "empty.mountinfo");
	EXPECT_EQ(none.disappeared, devs_of(*before));
	EXPECT_TRUE(none.appeared.empty());
}

TEST_P(VolumeMappingTest, BtrfsSubvolumesAreVolumesOfTheirOwn)
{
	// Files on a btrfs subvolume report the subvolume's st_dev, not the
	// number in the mount table.
	FakeProbe probe;
	probe.statDevices["/data"] = makedev(0, 41);
	probe.statDevices["/home/user/Photos"] = makedev(0, 42);
	probe.statDevices["/srv/photos-2024"] = makedev(0, 42);
	auto table = read_fixture("btrfs-subvolumes.mountinfo", probe, nullptr, GetParam());
	EXPECT_EQ(devs_of(*table), (std::vector<int32>{dev(259, 2), dev(0, 41), dev(0, 42)}));
	EXPECT_EQ(table->Find(dev(0, 42))->mountCount, 2);
	EXPECT_EQ(table->Find(dev(0, 42))->name, "Photos");

	// Without an answer the mount table's number stands.
	auto unprobed = read_fixture("btrfs-subvolumes.mountinfo", null_probe(), nullptr,
		GetParam());
	EXPECT_EQ(devs_of(*unprobed), (std::vector<int32>{dev(259, 2), dev(0, 40)}));
	EXPECT_EQ(unprobed->Find(dev(0, 40))->mountCount, 3);
}

TEST(VolumeTableTest, DamagedEmptyAndMissingTables)
{
	auto damaged = read_fixture("damaged.mountinfo");
	EXPECT_EQ(devs_of(*damaged), (std::vector<int32>{dev(0, 21), dev(259, 2)}));

	auto empty = read_fixture("empty.mountinfo");
	EXPECT_EQ(empty->Devices().size(), 0u);

	auto missing = read_fixture("desktop.mountinfo");
	change_to(missing, "no-such.mountinfo");
	EXPECT_LT(missing->Read(), 0);
	EXPECT_EQ(missing->Devices().size(), 18u) << "a failed read leaves the table alone";
}

TEST(VolumeTableTest, DeviceNumbersKeptIn32Bits)
{
	EXPECT_EQ(tw::volume_dev(makedev(8, 1)), 2049);
	EXPECT_EQ(tw::volume_dev(makedev(0, 4000)), (int32)makedev(0, 4000));
	EXPECT_EQ(tw::volume_dev(makedev(4095, 0x7FFFF)), (int32)makedev(4095, 0x7FFFF));
	EXPECT_EQ(tw::volume_dev(makedev(5000, 1)), -1);
	EXPECT_EQ(tw::volume_dev(makedev(0, 0x80000)), -1);
}

// Whether any filesystem a server answers is mounted (network, FUSE, autofs),
// kept as mounts come and go, whichever way the table learns them.
TEST_P(VolumeMappingTest, HoldsServedFollowsTheMounts)
{
	TempDir dir;
	const std::string root = "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
	const std::string tmp = "22 1 0:40 / /tmp rw,relatime shared:4 - tmpfs tmpfs rw\n";
	const std::string nas = "23 1 0:55 / /mnt/nas rw,relatime shared:5 - nfs4 nas:/export rw\n";
	const std::string sshfs = "24 1 0:56 / /mnt/ssh rw,relatime shared:6 - fuse.sshfs me@host: rw\n";
	const std::string autofs = "25 1 0:57 / /net rw,relatime shared:7 - autofs systemd-1 rw\n";
	struct Step {
		std::string table;
		bool served;
	} steps[] = {
		{root + tmp, false},
		{root + tmp + nas, true},
		{root + tmp + nas + sshfs, true},
		{root + tmp + sshfs, true},
		{root + tmp, false},
		{root + tmp + autofs, true},
		{root, false},
	};
	std::ofstream(dir / "t0") << steps[0].table;
	FixtureTable table = table_over(GetParam(), dir / "t0");
	ASSERT_EQ(table->Read(), B_OK);
	for (size_t i = 0; i < std::size(steps); i++) {
		std::string path = dir / ("t" + std::to_string(i));
		std::ofstream(path) << steps[i].table;
		change_to_file(table, path);
		VolumeTableDiff diff;
		ASSERT_EQ(update_table(*table, &diff), B_OK);
		EXPECT_EQ(table->HoldsServed(), steps[i].served) << "step " << i;
	}
}

// Kernels before 6.11 report no source: it is looked up for the volumes a
// user can link only.
TEST(VolumeTableTest, SourcesLookedUpOnlyForRealVolumes)
{
	auto source = std::make_unique<FixtureListSource>(fixture("desktop.mountinfo"));
	source->withoutSources = true;
	FixtureListSource* list = source.get();
	VolumeTable table(std::move(source));
	ASSERT_EQ(table.Read(), B_OK);
	// /, /boot/efi, /home, /data, the camera, the disk, the NAS, sshfs, fuse,
	// the ISO: not /srv/share, a bind mount of /home, nor any pseudo one.
	EXPECT_EQ(list->sourcesAsked, (std::vector<uint64>{1, 28, 29, 32, 33, 34, 35, 36, 37, 38}));
	EXPECT_EQ(table.Find(dev(259, 2))->source, "/dev/nvme0n1p2");
	EXPECT_EQ(table.Find(dev(0, 55))->source, "nas.local:/export");
	EXPECT_EQ(table.Find(dev(0, 21))->source, "");
}

// fs_stat_dev answers pseudo and memory filesystems from the table alone: a
// fixture's overlay is "there" without any such mount on this machine. A real
// volume is looked at: the fixture's camera is not mounted here.
TEST(VolumeTableTest, FsStatDevAnswersPseudoFilesystemsFromTheTable)
{
	std::shared_ptr<VolumeTable> table = mountinfo_table(fixture("desktop.mountinfo"));
	ASSERT_EQ(table->Read(), B_OK);
	tw::CurrentVolumes::Publish(table);

	std::vector<int32> walked;
	int32 cookie = 0, device;
	while ((device = next_dev(&cookie)) >= 0)
		walked.push_back(device);
	EXPECT_EQ(walked, table->Devices()) << "a walk goes over the published table";

	fs_info info;
	ASSERT_EQ(fs_stat_dev(dev(0, 62), &info), B_OK);
	EXPECT_EQ(info.flags, 0u);
	EXPECT_STREQ(info.fsh_name, "overlay");
	EXPECT_EQ(info.dev, dev(0, 62));
	EXPECT_EQ(fs_stat_dev(dev(8, 17), &info), B_ENTRY_NOT_FOUND) << "the camera is gone";
	char mountPoint[B_PATH_NAME_LENGTH];
	EXPECT_EQ(fs_mount_point(dev(8, 17), mountPoint, sizeof(mountPoint)), B_ENTRY_NOT_FOUND);

	// Names come from the table alone, for linkable volumes only.
	char name[B_FILE_NAME_LENGTH];
	ASSERT_EQ(fs_volume_name(dev(8, 17), name, sizeof(name)), B_OK);
	EXPECT_FALSE(table->Find(dev(8, 17))->name.empty());
	EXPECT_EQ(name, table->Find(dev(8, 17))->name);
	char cut[3];
	ASSERT_EQ(fs_volume_name(dev(8, 17), cut, sizeof(cut)), B_OK);
	EXPECT_EQ(std::string(cut), table->Find(dev(8, 17))->name.substr(0, 2));
	EXPECT_EQ(fs_volume_name(dev(0, 62), name, sizeof(name)), B_ENTRY_NOT_FOUND) << "overlay";

	tw::CurrentVolumes::Withdraw(table.get());
	EXPECT_FALSE(tw::CurrentVolumes::IsWatched());
}

// A filesystem mounted inside a FUSE or network filesystem's mount is probed
// without a look at its mount point, which would go through that server: the
// probe is told so, on a first read and when it comes later.
TEST_P(VolumeMappingTest, MountsInsideServedFilesystemsAreProbedByTheirDevice)
{
	TempDir dir;
	const std::string base = "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
		"30 1 0:60 / /home/user/remote rw - fuse.sshfs me@host:/ rw\n"
		"32 1 8:33 / /home/user/remotely rw - ext4 /dev/sdc1 rw\n"
		"33 1 0:70 / /mnt/nfs rw - nfs4 srv:/x rw\n";
	const std::string nested = "31 30 8:17 / /home/user/remote/usb rw - ext4 /dev/sdb1 rw\n"
		"34 33 8:49 / /mnt/nfs/deep/disk rw - vfat /dev/sdd1 rw\n";
	std::ofstream(dir / "first") << base << nested;
	std::ofstream(dir / "before") << base;
	std::ofstream(dir / "after") << base << nested;
	const std::map<std::string, bool> expected = {{"/", false}, {"/home/user/remote", false},
		{"/home/user/remotely", false}, {"/mnt/nfs", false}, {"/home/user/remote/usb", true},
		{"/mnt/nfs/deep/disk", true}};

	FakeProbe probe;
	FixtureTable table = table_over(GetParam(), dir / "first", probe);
	ASSERT_EQ(table->Read(), B_OK);
	EXPECT_EQ(probe.belowServed, expected) << "a first read";
	// And queries say so, for fs_stat_dev's look at the mount point.
	EXPECT_TRUE(table->Find(dev(8, 17))->belowServed);
	EXPECT_TRUE(table->Find(dev(8, 49))->belowServed);
	EXPECT_FALSE(table->Find(dev(8, 33))->belowServed);
	EXPECT_FALSE(table->Find(dev(0, 60))->belowServed) << "the served mount itself";

	FakeProbe later;
	FixtureTable kept = table_over(GetParam(), dir / "before", later);
	ASSERT_EQ(kept->Read(), B_OK);
	change_to_file(kept, dir / "after");
	VolumeTableDiff diff;
	ASSERT_EQ(update_table(*kept, &diff), B_OK);
	EXPECT_TRUE(later.belowServed.at("/home/user/remote/usb")) << "mounted later";
	EXPECT_TRUE(later.belowServed.at("/mnt/nfs/deep/disk")) << "mounted later";
	EXPECT_FALSE(later.belowServed.at("/home/user/remotely"));
}
