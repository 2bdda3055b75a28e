// The volume mapping from fixture mount tables (no root needed): one volume per
// device, flags, names, and the diff of two tables.
#include "VolumeTable.h"

#include "TempDir.h"
#include "fs_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sys/sysmacros.h>

using tw::Volume;
using tw::VolumeTable;
using tw::VolumeTableDiff;

namespace {

std::string fixture(const char* name)
{
	return std::string(TW_FIXTURES) + "/mountinfo/" + name;
}

int32 dev(unsigned int major, unsigned int minor)
{
	return tw::volume_dev(makedev(major, minor));
}

VolumeTable read_fixture(const char* name, tw::VolumeProbe& probe = tw::null_volume_probe(),
	const VolumeTable* previous = nullptr)
{
	VolumeTable table;
	EXPECT_EQ(table.Read(fixture(name).c_str(), probe, previous), B_OK) << name;
	return table;
}

std::vector<int32> devs_of(const VolumeTable& table)
{
	std::vector<int32> devs;
	for (const Volume& volume : table.Volumes())
		devs.push_back(volume.dev);
	return devs;
}

// Answers from maps and writes down what it was asked.
class FakeProbe : public tw::VolumeProbe {
public:
	std::map<std::string, std::string> labels;     // by mount point
	std::map<std::string, dev_t> statDevices;      // by mount point
	std::set<std::string> removableSources;
	std::set<std::string> attributeTypes;
	std::vector<std::string> asked;                // mount points, one per Label call
	int calls = 0;

	dev_t StatDevice(const tw::MountEntry& entry) override
	{
		calls++;
		auto found = statDevices.find(entry.target);
		return found != statDevices.end() ? found->second : 0;
	}
	std::string Label(const tw::MountEntry& entry) override
	{
		calls++;
		asked.push_back(entry.target);
		auto found = labels.find(entry.target);
		return found != labels.end() ? found->second : std::string();
	}
	bool IsRemovable(const tw::MountEntry& entry) override
	{
		calls++;
		return removableSources.count(entry.source) > 0;
	}
	bool HasUserAttributes(const tw::MountEntry& entry) override
	{
		calls++;
		return attributeTypes.count(entry.fstype) > 0;
	}
};

} // namespace

TEST(VolumeTableTest, OneVolumePerDeviceInMountOrder)
{
	VolumeTable table = read_fixture("desktop.mountinfo");
	// 19 lines; /srv/share is a bind mount of /home.
	std::vector<int32> expected = {dev(0, 21), dev(0, 22), dev(0, 5), dev(0, 23), dev(0, 24),
		dev(259, 2), dev(0, 26), dev(259, 1), dev(259, 3), dev(0, 31), dev(0, 40), dev(8, 17),
		dev(8, 33), dev(0, 55), dev(0, 60), dev(0, 61), dev(7, 0), dev(0, 62)};
	EXPECT_EQ(devs_of(table), expected);
	EXPECT_EQ(table.CountVolumes(), 18u);
	EXPECT_EQ(dev(259, 2), 66306) << "dev is the st_dev stat(2) gives: makedev(major, minor)";
	EXPECT_EQ(table.Find(dev(9, 9)), nullptr);
}

TEST(VolumeTableTest, BindMountsAreOneVolumeWhileAnyMountRemains)
{
	VolumeTable before = read_fixture("desktop.mountinfo");
	const Volume* home = before.Find(dev(259, 3));
	ASSERT_NE(home, nullptr);
	EXPECT_EQ(home->mountCount, 2);
	EXPECT_EQ(home->mountPoint, "/home");
	EXPECT_EQ(home->name, "home");

	// /home is unmounted, its bind mount at /srv/share stays.
	VolumeTable after = read_fixture("desktop-after.mountinfo");
	const Volume* still = after.Find(dev(259, 3));
	ASSERT_NE(still, nullptr);
	EXPECT_EQ(still->mountCount, 1);
	EXPECT_EQ(still->mountPoint, "/srv/share");
	EXPECT_EQ(still->name, "share");
	VolumeTableDiff diff = VolumeTable::Diff(before, after);
	for (int32 changed : diff.appeared)
		EXPECT_NE(changed, dev(259, 3));
	for (int32 changed : diff.disappeared)
		EXPECT_NE(changed, dev(259, 3));
}

TEST(VolumeTableTest, PseudoAndMemoryFilesystemsHaveNoFlags)
{
	VolumeTable table = read_fixture("desktop.mountinfo");
	struct Case {
		int32 dev;
		const char* name;
	} cases[] = {{dev(0, 21), "proc"}, {dev(0, 22), "sys"}, {dev(0, 5), "dev"},
		{dev(0, 23), "pts"}, {dev(0, 24), "run"}, {dev(0, 26), "cgroup"}, {dev(0, 31), "tmp"},
		{dev(0, 62), "merged"}};
	for (const Case& c : cases) {
		const Volume* volume = table.Find(c.dev);
		ASSERT_NE(volume, nullptr) << c.name;
		EXPECT_EQ(volume->flags, 0u) << c.name;
		EXPECT_EQ(volume->name, c.name);
	}
}

TEST(VolumeTableTest, FlagsOfRealFilesystems)
{
	VolumeTable table = read_fixture("desktop.mountinfo");
	auto flags = [&](int32 d) {
		const Volume* volume = table.Find(d);
		return volume != nullptr ? volume->flags : 0xFFFFFFFFu;
	};
	EXPECT_EQ(flags(dev(259, 2)), (uint32)B_FS_IS_PERSISTENT);                       // ext4 /
	EXPECT_EQ(flags(dev(259, 1)), (uint32)B_FS_IS_PERSISTENT);                       // vfat
	EXPECT_EQ(flags(dev(8, 17)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY));   // mounted ro
	EXPECT_EQ(flags(dev(7, 0)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY));    // superblock ro
	EXPECT_EQ(flags(dev(0, 55)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_SHARED));     // nfs4
	EXPECT_EQ(flags(dev(0, 60)), (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_SHARED));     // fuse.sshfs
	EXPECT_EQ(flags(dev(0, 61)), (uint32)B_FS_IS_PERSISTENT);                        // plain fuse
	EXPECT_EQ(flags(dev(0, 40)), (uint32)B_FS_IS_PERSISTENT);                        // btrfs

	VolumeTable after = read_fixture("desktop-after.mountinfo");
	const Volume* data = after.Find(dev(0, 40));
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(data->flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY)) << "remounted ro";
	const Volume* cloud = after.Find(dev(0, 31));
	ASSERT_NE(cloud, nullptr);
	EXPECT_EQ(cloud->fstype, "fuse.rclone");
	EXPECT_EQ(cloud->flags, (uint32)B_FS_IS_PERSISTENT) << "FUSE mounts are volumes";
}

TEST(VolumeTableTest, UnlabelledVolumesAreNamedByTheirMountPoint)
{
	VolumeTable table = read_fixture("desktop.mountinfo");
	EXPECT_EQ(table.Find(dev(259, 2))->name, "/");
	EXPECT_EQ(table.Find(dev(259, 1))->name, "efi");
	EXPECT_EQ(table.Find(dev(8, 17))->name, "CAMERA");
	EXPECT_EQ(table.Find(dev(8, 33))->name, "My Disk");
	EXPECT_EQ(table.Find(dev(8, 33))->mountPoint, "/media/user/My Disk");
	EXPECT_EQ(table.Find(dev(0, 55))->name, "nas");
	EXPECT_EQ(table.Find(dev(0, 60))->name, "remote");
	for (const Volume& volume : table.Volumes())
		EXPECT_TRUE(volume.label.empty()) << volume.mountPoint;

	const Volume* root = table.Find(dev(259, 2));
	EXPECT_EQ(root->source, "/dev/nvme0n1p2");
	EXPECT_EQ(root->fstype, "ext4");
	EXPECT_EQ(root->mountPoint, "/");
}

TEST(VolumeTableTest, ProbedLabelsAndFlags)
{
	FakeProbe probe;
	probe.labels["/"] = "System";
	probe.labels["/media/user/CAMERA"] = "EOS_DIGITAL";
	probe.labels["/media/user/My Disk"] = "Big Disk";
	probe.labels["/proc"] = "never asked";
	probe.removableSources = {"/dev/sdb1", "/dev/sdc1"};
	probe.attributeTypes = {"ext4", "btrfs"};
	VolumeTable table = read_fixture("desktop.mountinfo", probe);

	EXPECT_EQ(table.Find(dev(259, 2))->name, "System");
	EXPECT_EQ(table.Find(dev(259, 2))->label, "System");
	EXPECT_EQ(table.Find(dev(8, 17))->name, "EOS_DIGITAL");
	EXPECT_EQ(table.Find(dev(8, 33))->name, "Big Disk");
	EXPECT_EQ(table.Find(dev(259, 1))->name, "efi") << "an empty label falls back";
	EXPECT_EQ(table.Find(dev(0, 21))->name, "proc");

	EXPECT_EQ(table.Find(dev(8, 17))->flags,
		(uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY | B_FS_IS_REMOVABLE));
	EXPECT_EQ(table.Find(dev(8, 33))->flags,
		(uint32)(B_FS_IS_PERSISTENT | B_FS_IS_REMOVABLE | B_FS_HAS_ATTR));
	EXPECT_EQ(table.Find(dev(259, 2))->flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_HAS_ATTR));
	EXPECT_EQ(table.Find(dev(0, 24))->flags, 0u) << "tmpfs stays 0 whatever the probe says";

	// Labels are looked up once per real filesystem, never for pseudo ones,
	// and not again for a bind mount.
	std::vector<std::string> expected = {"/", "/boot/efi", "/home", "/data",
		"/media/user/CAMERA", "/media/user/My Disk", "/mnt/nas", "/home/user/remote",
		"/mnt/fusefs", "/mnt/iso"};
	EXPECT_EQ(probe.asked, expected);
}

TEST(VolumeTableTest, ARereadProbesOnlyNewFilesystems)
{
	FakeProbe first;
	first.labels["/media/user/My Disk"] = "Big Disk";
	first.removableSources = {"/dev/sdc1"};
	VolumeTable before = read_fixture("desktop.mountinfo", first);

	FakeProbe second;
	second.labels["/media/user/My Disk"] = "asked again";
	second.labels["/media/user/STICK"] = "STICK 64";
	second.removableSources = {"/dev/sdd1"};
	VolumeTable after = read_fixture("desktop-after.mountinfo", second, &before);

	// Only the exfat stick and the rclone mount that took /tmp's number are new.
	std::vector<std::string> expected = {"/media/user/STICK", "/home/user/cloud"};
	EXPECT_EQ(second.asked, expected);
	const Volume* disk = after.Find(dev(8, 33));
	EXPECT_EQ(disk->name, "Big Disk");
	EXPECT_TRUE(disk->flags & B_FS_IS_REMOVABLE);
	EXPECT_EQ(after.Find(dev(8, 49))->name, "STICK 64");
	EXPECT_TRUE(after.Find(dev(8, 49))->flags & B_FS_IS_REMOVABLE);
	// A moved volume without a label takes the name of its new mount point.
	EXPECT_EQ(after.Find(dev(0, 55))->name, "nas-archive");
}

TEST(VolumeTableTest, DiffGivesExactlyTheVolumesThatCameAndWent)
{
	VolumeTable before = read_fixture("desktop.mountinfo");
	VolumeTable after = read_fixture("desktop-after.mountinfo");

	// The camera went, the exfat stick came, /tmp's tmpfs went and an rclone
	// mount took its device number. /home went but its bind mount stays;
	// /data was remounted ro and /mnt/nas moved: no events.
	VolumeTableDiff diff = VolumeTable::Diff(before, after);
	EXPECT_EQ(diff.appeared, (std::vector<int32>{dev(8, 49), dev(0, 31)}));
	EXPECT_EQ(diff.disappeared, (std::vector<int32>{dev(0, 31), dev(8, 17)}));

	VolumeTableDiff back = VolumeTable::Diff(after, before);
	EXPECT_EQ(back.appeared, (std::vector<int32>{dev(0, 31), dev(8, 17)}));
	EXPECT_EQ(back.disappeared, (std::vector<int32>{dev(8, 49), dev(0, 31)}));

	EXPECT_TRUE(VolumeTable::Diff(before, before).IsEmpty());
	VolumeTable empty;
	EXPECT_EQ(VolumeTable::Diff(empty, before).appeared, devs_of(before));
	EXPECT_EQ(VolumeTable::Diff(before, empty).disappeared, devs_of(before));
}

TEST(VolumeTableTest, BtrfsSubvolumesAreVolumesOfTheirOwn)
{
	// Files on a btrfs subvolume report the subvolume's st_dev, not the
	// number in the mount table.
	FakeProbe probe;
	probe.statDevices["/data"] = makedev(0, 41);
	probe.statDevices["/home/user/Photos"] = makedev(0, 42);
	probe.statDevices["/srv/photos-2024"] = makedev(0, 42);
	VolumeTable table = read_fixture("btrfs-subvolumes.mountinfo", probe);
	EXPECT_EQ(devs_of(table), (std::vector<int32>{dev(259, 2), dev(0, 41), dev(0, 42)}));
	EXPECT_EQ(table.Find(dev(0, 42))->mountCount, 2);
	EXPECT_EQ(table.Find(dev(0, 42))->name, "Photos");

	// Without an answer the mount table's number stands.
	VolumeTable unprobed = read_fixture("btrfs-subvolumes.mountinfo");
	EXPECT_EQ(devs_of(unprobed), (std::vector<int32>{dev(259, 2), dev(0, 40)}));
	EXPECT_EQ(unprobed.Find(dev(0, 40))->mountCount, 3);
}

TEST(VolumeTableTest, DamagedEmptyAndMissingTables)
{
	VolumeTable damaged = read_fixture("damaged.mountinfo");
	EXPECT_EQ(devs_of(damaged), (std::vector<int32>{dev(0, 21), dev(259, 2)}));

	VolumeTable empty = read_fixture("empty.mountinfo");
	EXPECT_EQ(empty.CountVolumes(), 0u);

	VolumeTable missing = read_fixture("desktop.mountinfo");
	EXPECT_LT(missing.Read(fixture("no-such.mountinfo").c_str(), tw::null_volume_probe()), 0);
	EXPECT_EQ(missing.CountVolumes(), 18u) << "a failed read leaves the table alone";
}

TEST(VolumeTableTest, DeviceNumbersKeptIn32Bits)
{
	EXPECT_EQ(tw::volume_dev(makedev(8, 1)), 2049);
	EXPECT_EQ(tw::volume_dev(makedev(0, 4000)), (int32)makedev(0, 4000));
	EXPECT_EQ(tw::volume_dev(makedev(4095, 0x7FFFF)), (int32)makedev(4095, 0x7FFFF));
	EXPECT_EQ(tw::volume_dev(makedev(5000, 1)), -1);
	EXPECT_EQ(tw::volume_dev(makedev(0, 0x80000)), -1);
}

namespace {

struct Mount {
	int id;
	unsigned int minor;
	std::string target;
	bool readOnly = false;
};

void write_table(const std::string& path, const std::vector<Mount>& mounts)
{
	std::ofstream out(path);
	out << "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
	for (const Mount& m : mounts)
		out << m.id << " 1 0:" << m.minor << " / " << m.target << (m.readOnly ? " ro" : " rw")
			<< ",nosuid,nodev,relatime shared:" << m.id << " - tmpfs tmpfs rw,size=1024k\n";
}

} // namespace

TEST(VolumeTableTest, FiveThousandMountsReadAndDiffInMilliseconds)
{
	TempDir dir;
	std::vector<Mount> before;
	for (int i = 0; i < 4999; i++)
		before.push_back({i + 2, (unsigned int)(100 + i), "/run/user/1000/m" + std::to_string(i)});
	std::vector<Mount> after;
	std::vector<int32> gone, came;
	for (int i = 0; i < 4999; i++) {
		Mount m = before[i];
		if (i % 50 == 7) {
			gone.push_back(dev(0, m.minor));
			continue;
		}
		if (i % 25 == 3)
			m.readOnly = true;                    // remount
		if (i % 25 == 4)
			m.target += "-moved";                 // move
		after.push_back(m);
		if (i % 100 == 9)                         // bind mount of a kept one
			after.push_back({20000 + i, m.minor, m.target + "-bind"});
	}
	for (int i = 0; i < 100; i++) {
		after.push_back({10000 + i, (unsigned int)(6000 + i), "/mnt/new" + std::to_string(i)});
		came.push_back(dev(0, 6000 + i));
	}
	write_table(dir / "before", before);
	write_table(dir / "after", after);

	FakeProbe probe;
	auto start = std::chrono::steady_clock::now();
	VolumeTable first, second;
	ASSERT_EQ(first.Read((dir / "before").c_str(), probe), B_OK);
	auto read = std::chrono::steady_clock::now();
	ASSERT_EQ(second.Read((dir / "after").c_str(), probe, &first), B_OK);
	auto reread = std::chrono::steady_clock::now();
	VolumeTableDiff diff = VolumeTable::Diff(first, second);
	auto end = std::chrono::steady_clock::now();

	EXPECT_EQ(first.CountVolumes(), 5000u);
	EXPECT_EQ(second.CountVolumes(), 5000u - gone.size() + came.size());
	EXPECT_EQ(diff.appeared, came);
	EXPECT_EQ(diff.disappeared, gone);
	EXPECT_EQ(probe.asked, std::vector<std::string>{"/"}) << "tmpfs mounts cost no lookups";

	using ms = std::chrono::duration<double, std::milli>;
	double readMs = ms(read - start).count();
	double rereadMs = ms(reread - read).count();
	double diffMs = ms(end - reread).count();
	printf("5,000 mounts: read %.1f ms, re-read %.1f ms, diff %.2f ms\n", readMs, rereadMs,
		diffMs);
	RecordProperty("read_ms", std::to_string(readMs));
	RecordProperty("diff_ms", std::to_string(diffMs));
	// Loose bounds that still catch a quadratic diff (seconds at this size).
	EXPECT_LT(readMs + rereadMs + diffMs, 500.0);
	EXPECT_LT(diffMs, 50.0);
}
