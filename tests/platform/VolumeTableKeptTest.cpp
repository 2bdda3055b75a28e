// A table kept current over many mounts: thousands read and reconciled,
// pseudo mounts churning, the volumes followed and the kernel's count of
// mounts, and a whole list interrupted by a wake-up.
#include "VolumeTable.h"

#include "TempDir.h"
#include "VolumeFixtures.h"
#include "VolumeTableTestFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

using namespace volume_table_test;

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

TEST(VolumeTableTest, FiveThousandMountsReadAndReconciledInMilliseconds)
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
	FixtureTable first = table_over(Kind::kMountInfo, dir / "before", probe);
	FixtureTable second = table_over(Kind::kMountInfo, dir / "after", probe);
	ASSERT_EQ(first->Read(), B_OK);
	auto read = std::chrono::steady_clock::now();
	ASSERT_EQ(second->Read(first.get()), B_OK);
	auto reread = std::chrono::steady_clock::now();
	EXPECT_EQ(first->Devices().size(), 5000u);
	EXPECT_EQ(probe.asked, std::vector<std::string>{"/"}) << "tmpfs mounts cost no lookups";
	// The wake-up from the one table to the other: a whole read and the diff.
	change_to_file(first, dir / "after");
	VolumeTableDiff diff;
	ASSERT_EQ(first->Reconcile(&diff), B_OK);
	auto end = std::chrono::steady_clock::now();

	EXPECT_EQ(second->Devices().size(), 5000u - gone.size() + came.size());
	EXPECT_EQ(diff.appeared, came);
	EXPECT_EQ(diff.disappeared, gone);
	expect_same_volumes(*first, *second, "after the wake-up");

	using ms = std::chrono::duration<double, std::milli>;
	double readMs = ms(read - start).count();
	double rereadMs = ms(reread - read).count();
	double wakeMs = ms(end - reread).count();
	printf("5,000 mounts: read %.1f ms, re-read %.1f ms, wake-up %.2f ms\n", readMs, rereadMs,
		wakeMs);
	RecordProperty("read_ms", std::to_string(readMs));
	RecordProperty("wakeup_ms", std::to_string(wakeMs));
	// Loose bounds that still catch a quadratic diff (seconds at this size).
	EXPECT_LT(readMs + rereadMs + wakeMs, 750.0);
	EXPECT_LT(wakeMs, 250.0);
}


// Thousands of pseudo mounts coming and going, bind mounts among them, mounts
// attached late below the highest ID and device numbers reused: after every
// wake-up the table kept mount by mount equals a fresh read, the events match
// what came and went, and a wake-up describes only what changed.
TEST(VolumeTableTest, KeptTableStaysExactWhilePseudoMountsChurn)
{
	TempDir dir;
	struct Line {
		uint64 id;
		unsigned int minor;
		std::string target;
	};
	std::vector<Line> lines;
	auto write = [&](const std::string& path) {
		std::vector<Line> sorted = lines;
		std::sort(sorted.begin(), sorted.end(),
			[](const Line& a, const Line& b) { return a.id < b.id; });
		std::ofstream out(path);
		out << "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
		for (const Line& l : sorted)
			out << l.id << " 1 0:" << l.minor << " / " << l.target
				<< " rw,relatime - tmpfs tmpfs rw\n";
	};
	uint64 nextId = 100;
	unsigned int seed = 17;
	auto random = [&](unsigned int n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) % n;
	};
	std::vector<unsigned int> freeMinors;
	unsigned int nextMinor = 100;
	auto add = [&](uint64 id) {
		unsigned int minor;
		if (!lines.empty() && random(8) == 0)
			minor = lines[random(lines.size())].minor;   // a bind mount
		else if (!freeMinors.empty() && random(2) == 0) {
			minor = freeMinors.back();                   // a number reused at once
			freeMinors.pop_back();
		} else
			minor = nextMinor++;
		lines.push_back({id, minor, "/run/m" + std::to_string(id)});
	};
	for (int i = 0; i < 2000; i++)
		add(nextId++);
	std::string path = dir / "table";
	write(path);

	auto owned = std::make_unique<FixtureListSource>(path);
	FixtureListSource& source = *owned;
	auto kept = std::make_unique<VolumeTable>(std::move(owned));
	ASSERT_EQ(kept->Read(), B_OK);
	kept->DevicesNamed({"/"});
	for (int step = 0; step < 60; step++) {
		std::vector<int32> beforeDevs = kept->Devices();
		std::set<int32> before(beforeDevs.begin(), beforeDevs.end());
		unsigned int removals = random(40), additions = random(40), late = random(3);
		for (unsigned int r = 0; r < removals && !lines.empty(); r++) {
			size_t at = random(lines.size());
			unsigned int minor = lines[at].minor;
			lines.erase(lines.begin() + at);
			bool stillUsed = std::any_of(lines.begin(), lines.end(),
				[&](const Line& l) { return l.minor == minor; });
			if (!stillUsed)
				freeMinors.push_back(minor);
		}
		// Made earlier (fsmount), attached now: below the highest ID.
		for (unsigned int l = 0; l < late; l++)
			add(nextId - 1 - random(30));
		for (unsigned int a = 0; a < additions; a++)
			add(nextId++);
		// IDs are unique: drop a late one that took an ID in use.
		std::set<uint64> seen;
		lines.erase(std::remove_if(lines.begin(), lines.end(),
						[&](const Line& l) { return !seen.insert(l.id).second; }),
			lines.end());
		write(path);
		source.SetFile(path);

		source.describes = 0;
		VolumeTableDiff diff;
		ASSERT_EQ(update_table(*kept, &diff), B_OK);
		VolumeTable fresh(std::make_unique<FixtureListSource>(path));
		ASSERT_EQ(fresh.Read(), B_OK);
		std::string when = "step " + std::to_string(step);
		expect_same_volumes(*kept, fresh, when.c_str());

		std::vector<int32> afterDevs = fresh.Devices();
		std::set<int32> after(afterDevs.begin(), afterDevs.end());
		std::set<int32> appeared(diff.appeared.begin(), diff.appeared.end());
		std::set<int32> disappeared(diff.disappeared.begin(), diff.disappeared.end());
		for (int32 d : after) {
			if (before.count(d) == 0) {
				EXPECT_TRUE(appeared.count(d)) << when << ": came without a message";
			}
		}
		for (int32 d : before) {
			if (after.count(d) == 0) {
				EXPECT_TRUE(disappeared.count(d)) << when << ": went without a message";
			}
		}
		for (int32 d : appeared)
			EXPECT_TRUE(after.count(d)) << when << ": a message for a device not there";
		// Each new mount at most three times (seen above the highest ID, taken
		// in by the reconcile, described again when its device number turns
		// out reused), and the root filesystem's one mount twice (asked after,
		// then refreshed): never the whole table.
		EXPECT_LE(source.describes, 3 * (int)(additions + late) + 2) << when;
	}
}

// Only the volumes followed are asked after at every wake-up: their unmounts
// are announced at once. The kernel's count of mounts tells what else went
// unseen and how soon the whole list is due; an unmount and a mount attached
// late in one wake-up cancel out in the count, and the later look at the
// whole list finds both.
TEST(VolumeTableTest, FollowedVolumesAndTheCountOfMounts)
{
	const std::string root = "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
	const std::string stick = "20 1 8:17 / /media/stick rw,relatime shared:2 - ext4 /dev/sdb1 rw\n";
	const std::string disk = "21 1 8:33 / /media/disk rw,relatime shared:3 - ext4 /dev/sdc1 rw\n";
	const std::string tmp = "22 1 0:40 / /tmp rw,relatime shared:4 - tmpfs tmpfs rw\n";
	const std::string fresh = "30 1 8:65 / /media/new rw,relatime shared:5 - ext4 /dev/sde1 rw\n";
	const std::string bind = "31 1 8:33 /sub /srv/sub rw,relatime shared:3 - ext4 /dev/sdc1 rw\n";
	// Made detached before the others, attached now: an ID below the highest.
	const std::string late = "15 1 8:49 / /media/late rw,relatime shared:6 - ext4 /dev/sdd1 rw\n";
	using Devs = std::vector<int32>;
	using Rest = VolumeTable::Rest;
	const int32 kStick = dev(8, 17), kDisk = dev(8, 33), kTmp = dev(0, 40), kNew = dev(8, 65),
				kLate = dev(8, 49);
	struct Case {
		const char* what;
		std::string after;
		Devs gone, came;     // announced at once
		Rest rest;
		Devs restGone, restCame;
	} cases[] = {
		{"nothing changed", root + stick + disk + tmp, {}, {}, Rest::kNothing, {}, {}},
		{"the stick went", root + disk + tmp, {kStick}, {}, Rest::kNothing, {}, {}},
		{"a disk not followed went", root + stick + tmp, {}, {}, Rest::kSoon, {kDisk}, {}},
		{"a tmpfs went", root + stick + disk, {}, {}, Rest::kSoon, {kTmp}, {}},
		{"a new mount", root + stick + disk + tmp + fresh, {}, {kNew}, Rest::kNothing, {}, {}},
		{"a bind mount", root + stick + disk + tmp + bind, {}, {}, Rest::kNothing, {}, {}},
		{"attached late", root + late + stick + disk + tmp, {}, {}, Rest::kNow, {}, {kLate}},
		{"a disk went, one attached late", root + late + stick + tmp, {}, {}, Rest::kNothing,
			{kDisk}, {kLate}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		std::ofstream(dir / "before") << root << stick << disk << tmp;
		std::ofstream(dir / "after") << c.after;
		FakeProbe probe;
		probe.labels["/media/stick"] = "STICK";
		auto owned = std::make_unique<FixtureListSource>(dir / "before");
		FixtureListSource& source = *owned;
		source.counts = true;
		VolumeTable table(std::move(owned), probe);
		ASSERT_EQ(table.Read(), B_OK);
		table.Follow(volume_interest{{"STICK"}, {}, {}});

		source.SetFile(dir / "after");
		source.describes = 0;
		VolumeTableDiff fast, rest;
		Rest says = Rest::kNow;
		ASSERT_EQ(table.AddNew(&fast, &says), B_OK);
		EXPECT_EQ(fast.disappeared, c.gone);
		EXPECT_EQ(fast.appeared, c.came);
		EXPECT_EQ(says, c.rest);
		// The stick's one mount, and what is new above the highest ID (a bind
		// mount also has an older mount of its device looked at): never the
		// disk's or the root's.
		size_t above = c.came.size() + (c.what == std::string("a bind mount") ? 2 : 0);
		EXPECT_EQ(source.describes, 1 + (int)above);

		ASSERT_EQ(table.Reconcile(&rest), B_OK);
		EXPECT_EQ(rest.disappeared, c.restGone);
		EXPECT_EQ(rest.appeared, c.restCame);
		VolumeTable again(std::make_unique<FixtureListSource>(dir / "after"), probe);
		ASSERT_EQ(again.Read(), B_OK);
		expect_same_volumes(table, again, c.what);
	}

	// A volume is followed by its name, by its UUID in any letter case, or
	// by its device: the disk's unmount is then announced at once.
	for (const volume_interest& interest : {volume_interest{{"disk"}, {}, {}},
			 volume_interest{{}, {"ABCD-1234"}, {}}, volume_interest{{}, {}, {kDisk}}}) {
		TempDir dir;
		std::ofstream(dir / "before") << root << stick << disk << tmp;
		std::ofstream(dir / "after") << root << stick << tmp;
		FakeProbe probe;
		probe.uuids["/media/disk"] = "abcd-1234";
		auto owned = std::make_unique<FixtureListSource>(dir / "before");
		FixtureListSource& source = *owned;
		source.counts = true;
		VolumeTable table(std::move(owned), probe);
		ASSERT_EQ(table.Read(), B_OK);
		table.Follow(interest);
		source.SetFile(dir / "after");
		VolumeTableDiff fast;
		Rest says = Rest::kNow;
		ASSERT_EQ(table.AddNew(&fast, &says), B_OK);
		EXPECT_EQ(fast.disappeared, (Devs{kDisk}));
		EXPECT_EQ(says, Rest::kNothing);
	}
}

// A whole list interrupted by a wake-up goes on from where it stopped once
// that wake-up's changes are in: each ID is listed once, however often it
// gives way. What the table took in meanwhile moves the kernel's count as
// expected; what the list may have missed (a mount gone after its part was
// listed, one attached late below it) moves it otherwise, and is found by
// another list at once.
TEST(VolumeTableTest, AnInterruptedListGoesOnWhereItStopped)
{
	const std::string root = "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
	const std::string late = "5 1 8:49 / /media/late rw,relatime shared:6 - ext4 /dev/sdd1 rw\n";
	const std::string tmp = "10 1 0:40 / /tmp rw,relatime shared:4 - tmpfs tmpfs rw\n";
	const std::string stick = "20 1 8:17 / /media/stick rw,relatime shared:2 - ext4 /dev/sdb1 rw\n";
	const std::string disk = "21 1 8:33 / /media/disk rw,relatime shared:3 - ext4 /dev/sdc1 rw\n";
	const std::string fresh = "30 1 8:65 / /media/new rw,relatime shared:5 - ext4 /dev/sde1 rw\n";
	using Devs = std::vector<int32>;
	using Rest = VolumeTable::Rest;
	const int32 kStick = dev(8, 17), kTmp = dev(0, 40), kNew = dev(8, 65), kLate = dev(8, 49);
	struct Case {
		const char* what;
		std::string during;   // the mounts while the list waits for the wake-up
		Devs gone, came;      // announced by that wake-up
		size_t listed;        // IDs listed in all by the first whole list
		Rest after;           // what the count says once it is done
		Devs restGone, restCame; // what the lists find
	} cases[] = {
		{"the stick went and a new mount came", root + tmp + disk + fresh, {kStick}, {kNew}, 4,
			Rest::kNothing, {}, {}},
		{"a new mount came", root + tmp + stick + disk + fresh, {}, {kNew}, 5, Rest::kNothing, {},
			{}},
		{"a tmpfs already listed went", root + stick + disk, {}, {}, 4, Rest::kNow, {kTmp}, {}},
		{"a mount attached late below the list", root + late + tmp + stick + disk, {}, {}, 4,
			Rest::kNow, {}, {kLate}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		std::ofstream(dir / "before") << root << tmp << stick << disk;
		std::ofstream(dir / "during") << c.during;
		FakeProbe probe;
		probe.labels["/media/stick"] = "STICK";
		auto owned = std::make_unique<FixtureListSource>(dir / "before");
		FixtureListSource& source = *owned;
		source.counts = true;
		source.piece = 2;
		VolumeTable table(std::move(owned), probe);
		ASSERT_EQ(table.Read(), B_OK);
		table.Follow(volume_interest{{"STICK"}, {}, {}});

		// The system changes while the first piece is listed; the wake-up
		// takes that change in before the list goes on.
		source.listed = 0;
		VolumeTableDiff rest;
		auto changed = [&] {
			source.SetFile(dir / "during");
			return true;
		};
		ASSERT_EQ(table.Reconcile(&rest, changed), B_INTERRUPTED);
		EXPECT_TRUE(rest.IsEmpty());
		VolumeTableDiff fast;
		ASSERT_EQ(table.AddNew(&fast), B_OK);
		EXPECT_EQ(fast.disappeared, c.gone);
		EXPECT_EQ(fast.appeared, c.came);
		Rest says = Rest::kNothing;
		ASSERT_EQ(table.Reconcile(&rest, nullptr, &says), B_OK);
		EXPECT_EQ(source.listed, c.listed) << "each ID listed once";
		EXPECT_EQ(says, c.after);
		if (says == Rest::kNow) {
			EXPECT_TRUE(rest.IsEmpty());
			ASSERT_EQ(table.Reconcile(&rest, nullptr, &says), B_OK);
			EXPECT_EQ(says, Rest::kNothing) << "a list not interrupted sets the count right";
		}
		EXPECT_EQ(rest.disappeared, c.restGone);
		EXPECT_EQ(rest.appeared, c.restCame);
		VolumeTable again(std::make_unique<FixtureListSource>(dir / "during"), probe);
		ASSERT_EQ(again.Read(), B_OK);
		expect_same_volumes(table, again, c.what);
	}
}
