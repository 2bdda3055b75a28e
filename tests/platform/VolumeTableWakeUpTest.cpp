// What one wake-up finds in a fixture mount table: many kinds of change at
// once, a device reused under the same line, and the flags looked at when
// first asked.
#include "VolumeTable.h"

#include "TempDir.h"
#include "VolumeFixtures.h"
#include "VolumeTableTestFixtures.h"
#include "fs_info.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace volume_table_test;

// One wake-up over many kinds of change at once. Stick A was unmounted and
// stick B mounted on the same loop device at the same place; /home went but
// its bind mount stays; /tmp's tmpfs went and an rclone mount took its device
// number; an overlay went; a disk was remounted read-only and the NAS moved;
// an exfat stick was attached late (move_mount) with an ID below the highest
// seen; two mounts came above it.
TEST_P(VolumeMappingTest, AWakeUpFindsWhatChanged)
{
	FakeProbe probe;
	probe.labels["/media/user/stick"] = "STICK A";
	probe.labels["/media/user/late"] = "LATE";
	auto table = read_fixture("changes-before.mountinfo", probe, nullptr, GetParam());
	ASSERT_EQ(table->Find(dev(7, 0))->name, "STICK A");
	probe.labels["/media/user/stick"] = "STICK B";
	change_to(table, "changes-after.mountinfo");

	VolumeTableDiff fast, rest;
	ASSERT_EQ(table->AddNew(&fast), B_OK);
	if (GetParam() == Kind::kListMount) {
		// A reconcile that gives way to a waiting wake-up changes nothing; the
		// next one still knows what this wake-up announced already.
		static_cast<FixtureListSource*>(table.source)->piece = 1;
		ASSERT_EQ(table->Reconcile(&rest, [] { return true; }), B_INTERRUPTED);
		EXPECT_TRUE(rest.IsEmpty());
		VolumeTableDiff nothingNew;
		ASSERT_EQ(table->AddNew(&nothingNew), B_OK);
		EXPECT_TRUE(nothingNew.IsEmpty());
	}
	ASSERT_EQ(table->Reconcile(&rest), B_OK);
	using Devs = std::vector<int32>;
	if (GetParam() == Kind::kListMount) {
		// At once: the stick's unmount (the mounts of linkable volumes are
		// asked after one by one) and the new devices above the highest ID,
		// the stick's new filesystem among them; and the tmpfs's device
		// number taken by the rclone mount, an unmount and a mount: no older
		// mount of that device remains, so it is no bind mount. The whole
		// list finds the mount attached late and the overlay's unmount.
		EXPECT_EQ(fast.disappeared, (Devs{dev(7, 0), dev(0, 31)}));
		EXPECT_EQ(fast.appeared, (Devs{dev(0, 71), dev(7, 0), dev(8, 65), dev(0, 31)}));
		EXPECT_EQ(rest.appeared, (Devs{dev(8, 49)}));
		EXPECT_EQ(rest.disappeared, (Devs{dev(0, 62)}));
	} else {
		EXPECT_TRUE(fast.IsEmpty()) << "without unique IDs only a whole read tells";
		EXPECT_EQ(rest.appeared, (Devs{dev(8, 49), dev(0, 71), dev(7, 0), dev(8, 65), dev(0, 31)}));
		EXPECT_EQ(rest.disappeared, (Devs{dev(0, 31), dev(0, 62), dev(7, 0)}));
	}

	auto fresh = read_fixture("changes-after.mountinfo", probe, nullptr, GetParam());
	expect_same_volumes(*table, *fresh, "after the wake-up");
	EXPECT_EQ(table->Find(dev(7, 0))->name, "STICK B") << "the new stick's label is read";
	EXPECT_EQ(table->Find(dev(8, 49))->name, "LATE");
	EXPECT_EQ(table->Find(dev(259, 3))->mountPoint, "/srv/share");
	EXPECT_EQ(table->Find(dev(259, 3))->mountCount, 1);
	EXPECT_EQ(table->Find(dev(8, 33))->flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_READONLY));
	EXPECT_EQ(table->Find(dev(0, 55))->name, "nas-archive");
	EXPECT_EQ(table->Find(dev(0, 31))->fstype, "fuse.rclone");
	EXPECT_EQ(table->Find(dev(0, 31))->flags, (uint32)B_FS_IS_PERSISTENT);
	EXPECT_FALSE(table->Find(dev(0, 62)));

	// Nothing changed: nothing to tell, and no label is read again with
	// unique IDs (without them, block volumes are checked at every wake-up).
	probe.asked.clear();
	VolumeTableDiff none;
	ASSERT_EQ(update_table(*table, &none), B_OK);
	EXPECT_TRUE(none.IsEmpty());
	if (GetParam() == Kind::kListMount)
		EXPECT_TRUE(probe.asked.empty());
	else
		EXPECT_EQ(probe.asked.size(), 6u) << "/, /srv/share, disk, late, stick, new: one each";
}

// The label of a block volume on an unchanged line is read at every wake-up
// without unique IDs; a UUID, where one is known, tells two sticks with the
// same label apart.
TEST(VolumeTableTest, WithoutUniqueIdsAReusedDeviceIsFoundByLabelOrUuid)
{
	struct Case {
		const char* what;
		const char* labelAfter;
		const char* uuidBefore;
		const char* uuidAfter;
		bool reused;
	} cases[] = {
		{"same stick", "STICK", "", "", false},
		{"another label", "OTHER", "", "", true},
		{"same label, other UUID", "STICK", "1111", "2222", true},
		{"same label, same UUID", "STICK", "1111", "1111", false},
		{"same label, no UUID known", "STICK", "", "2222", false},
	};
	for (const Case& c : cases) {
		FakeProbe probe;
		probe.labels["/media/user/stick"] = "STICK";
		probe.uuids["/media/user/stick"] = c.uuidBefore;
		auto table = read_fixture("changes-before.mountinfo", probe);
		probe.labels["/media/user/stick"] = c.labelAfter;
		probe.uuids["/media/user/stick"] = c.uuidAfter;
		VolumeTableDiff diff;
		ASSERT_EQ(update_table(*table, &diff), B_OK);
		bool gone = std::count(diff.disappeared.begin(), diff.disappeared.end(), dev(7, 0)) == 1;
		bool came = std::count(diff.appeared.begin(), diff.appeared.end(), dev(7, 0)) == 1;
		EXPECT_EQ(gone, c.reused) << c.what;
		EXPECT_EQ(came, c.reused) << c.what;
		EXPECT_EQ(diff.disappeared.size() + diff.appeared.size(), c.reused ? 2u : 0u) << c.what;
		EXPECT_EQ(table->Find(dev(7, 0))->name, c.labelAfter) << c.what;
	}
}

// Without unique IDs the next filesystem on a device can come back under the
// very line the last one had (same ID, device, source and place): what was
// probed of the last one (removable, user attributes) is asked again, whether
// it went in the same wake-up or in one before.
TEST(VolumeTableTest, WithoutUniqueIdsAReusedDeviceIsProbedAgain)
{
	TempDir dir;
	std::string before = fixture("changes-before.mountinfo");
	std::string gone = dir / "gone.mountinfo";
	{
		std::ifstream in(before);
		std::ofstream out(gone);
		for (std::string line; std::getline(in, line);) {
			if (line.find("/media/user/stick") == std::string::npos)
				out << line << "\n";
		}
	}
	struct Case {
		const char* what;
		bool throughGone;      // a wake-up that saw it gone came in between
		const char* labelAfter;
		bool probedAgain;
	} cases[] = {
		{"the same stick", false, "STICK", false},
		{"another stick in the same wake-up", false, "OTHER", true},
		{"another stick after a wake-up that saw it gone", true, "OTHER", true},
		{"the same stick after a wake-up that saw it gone", true, "STICK", true},
	};
	for (const Case& c : cases) {
		FakeProbe probe;
		probe.labels["/media/user/stick"] = "STICK";
		probe.attributeTypes = {"ext4"};
		probe.removableSources = {"/dev/loop0"};
		FixtureTable table = read_fixture("changes-before.mountinfo", probe);
		std::optional<Volume> first = table->Find(dev(7, 0));
		ASSERT_TRUE(first) << c.what;
		EXPECT_EQ(first->flags & (B_FS_HAS_ATTR | B_FS_IS_REMOVABLE),
			(uint32)(B_FS_HAS_ATTR | B_FS_IS_REMOVABLE)) << c.what;
		VolumeTableDiff diff;
		if (c.throughGone) {
			change_to_file(table, gone);
			ASSERT_EQ(update_table(*table, &diff), B_OK) << c.what;
			EXPECT_FALSE(table->Find(dev(7, 0))) << c.what;
			change_to_file(table, before);
		}
		// The next filesystem keeps no user attributes and is not removable.
		probe.labels["/media/user/stick"] = c.labelAfter;
		probe.attributeTypes.clear();
		probe.removableSources.clear();
		diff = VolumeTableDiff();
		ASSERT_EQ(update_table(*table, &diff), B_OK) << c.what;
		std::optional<Volume> next = table->Find(dev(7, 0));
		ASSERT_TRUE(next) << c.what;
		EXPECT_EQ(next->name, c.labelAfter) << c.what;
		EXPECT_EQ(next->flags & (B_FS_HAS_ATTR | B_FS_IS_REMOVABLE),
			c.probedAgain ? 0u : (uint32)(B_FS_HAS_ATTR | B_FS_IS_REMOVABLE)) << c.what;
	}
}

// Whether a new volume's disk can be unplugged and whether it keeps user
// attributes are looked at the first time a Find asks, once for that
// filesystem: not when it comes (nothing on the way to its link needs them),
// not for what only asks after its name, and again for another filesystem on
// the same device.
TEST(VolumeTableTest, FlagsBeyondTheMountTableAreLookedAtWhenFirstAsked)
{
	TempDir dir;
	const std::string root = "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
	const std::string stick = "20 1 8:17 / /media/stick rw,relatime shared:2 - ext4 /dev/sdb1 rw\n";
	const std::string other = "25 1 8:17 / /media/other rw,relatime shared:3 - xfs /dev/sdb1 rw\n";
	std::ofstream(dir / "before") << root;
	std::ofstream(dir / "stick") << root << stick;
	std::ofstream(dir / "other") << root << other;
	FakeProbe probe;
	probe.removableSources = {"/dev/sdb1"};
	probe.attributeTypes = {"ext4"};
	auto owned = std::make_unique<FixtureListSource>(dir / "before");
	FixtureListSource& source = *owned;
	VolumeTable table(std::move(owned), probe);
	ASSERT_EQ(table.Read(), B_OK);
	const int32 kStick = dev(8, 17);

	source.SetFile(dir / "stick");
	VolumeTableDiff diff;
	probe.calls = 0;
	ASSERT_EQ(table.AddNew(&diff), B_OK);
	ASSERT_EQ(diff.appeared, std::vector<int32>{kStick});
	EXPECT_EQ(probe.calls, 1) << "the label alone when it comes";
	std::string name;
	ASSERT_TRUE(table.FindName(kStick, &name, nullptr));
	EXPECT_EQ(table.FindUnprobed(kStick)->flags, (uint32)B_FS_IS_PERSISTENT);
	EXPECT_EQ(probe.calls, 1);
	const uint32 kAll = B_FS_IS_PERSISTENT | B_FS_IS_REMOVABLE | B_FS_HAS_ATTR;
	EXPECT_EQ(table.Find(kStick)->flags, kAll);
	EXPECT_EQ(probe.calls, 3);
	EXPECT_EQ(table.Find(kStick)->flags, kAll);
	EXPECT_EQ(table.FindUnprobed(kStick)->flags, kAll) << "once known, given";
	EXPECT_EQ(probe.calls, 3) << "looked at once";

	// The stick went and another filesystem came on its device.
	source.SetFile(dir / "other");
	diff = VolumeTableDiff();
	ASSERT_EQ(table.AddNew(&diff), B_OK);
	ASSERT_EQ(table.Reconcile(&diff), B_OK);
	EXPECT_EQ(table.FindUnprobed(kStick)->fstype, "xfs");
	EXPECT_EQ(table.FindUnprobed(kStick)->flags, (uint32)B_FS_IS_PERSISTENT);
	EXPECT_EQ(table.Find(kStick)->flags, (uint32)(B_FS_IS_PERSISTENT | B_FS_IS_REMOVABLE));
}
