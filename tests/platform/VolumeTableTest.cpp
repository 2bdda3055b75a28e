// The volume mapping from fixture mount tables (no root needed): one volume per
// device, flags, names, and what a wake-up finds changed.
#include "VolumeTable.h"

#include "TempDir.h"
#include "VolumeFixtures.h"
#include "LinuxAdditions.h"
#include "fs_info.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Serves what listmount and statmount would from a fixture in mountinfo form
// whose first field is taken as the unique mount ID: the IDs ascending, each
// mount described on its own. Counts the descriptions, and can leave sources
// out as kernels before 6.11 do.
class FixtureListSource : public tw::MountSource {
public:
	explicit FixtureListSource(std::string path) : fPath(std::move(path)) {}

	// The system changed: what is described from now on comes from path.
	void SetFile(std::string path)
	{
		fPath = std::move(path);
		fStale = true;
	}
	bool withoutSources = false;
	int describes = 0;
	std::vector<uint64> sourcesAsked;
	// Answers CountMounts as the kernel does: every mount, and one more (the
	// namespace's root, which no listing shows).
	bool counts = false;

	bool HasUniqueIds() const override { return true; }
	status_t ReadAll(std::vector<tw::MountRecord>* mounts) override
	{
		status_t status = Load();
		if (status == B_OK)
			*mounts = fMounts;
		return status;
	}
	status_t ListIds(uint64 after, std::vector<uint64>* ids) override
	{
		status_t status = Load();
		ids->clear();
		for (const tw::MountRecord& mount : fMounts) {
			if (mount.id > after)
				ids->push_back(mount.id);
		}
		return status;
	}
	// Serves the whole list in pieces of this many IDs (0: in one), asking
	// stop after each piece but the last, as listmount's source does; counts
	// the IDs served.
	size_t piece = 0;
	size_t listed = 0;
	status_t ListAllIds(uint64 after, std::vector<uint64>* ids,
		const std::function<bool()>& stop) override
	{
		std::vector<uint64> all;
		status_t status = ListIds(after, &all);
		if (status != B_OK)
			return status;
		size_t step = piece == 0 ? all.size() : piece;
		for (size_t at = 0; at < all.size(); at += step) {
			size_t end = std::min(all.size(), at + step);
			ids->insert(ids->end(), all.begin() + (ptrdiff_t)at, all.begin() + (ptrdiff_t)end);
			listed += end - at;
			if (end < all.size() && stop && stop())
				return B_INTERRUPTED;
		}
		return B_OK;
	}
	status_t Describe(uint64 id, tw::MountRecord* mount) override
	{
		describes++;
		if (fStale)
			Load();
		for (const tw::MountRecord& known : fMounts) {
			if (known.id == id) {
				*mount = known;
				return B_OK;
			}
		}
		return B_ENTRY_NOT_FOUND;
	}
	std::string FindSource(const tw::MountRecord& mount) override
	{
		sourcesAsked.push_back(mount.id);
		return fSources[mount.id];
	}
	status_t CountMounts(uint32* count) override
	{
		if (!counts)
			return B_UNSUPPORTED;
		if (fStale)
			Load();
		*count = (uint32)fMounts.size() + 1;
		return B_OK;
	}

private:
	status_t Load()
	{
		fStale = false;
		status_t status = tw::MountInfoSource(fPath).ReadAll(&fMounts);
		std::sort(fMounts.begin(), fMounts.end(),
			[](const tw::MountRecord& a, const tw::MountRecord& b) { return a.id < b.id; });
		for (tw::MountRecord& mount : fMounts) {
			fSources[mount.id] = mount.source;
			if (withoutSources) {
				mount.source.clear();
				mount.sourceKnown = false;
			}
		}
		return status;
	}

	std::string fPath;
	bool fStale = true;
	std::vector<tw::MountRecord> fMounts;
	std::map<uint64, std::string> fSources;
};

// The two ways a table learns the mounts.
enum class Kind { kMountInfo, kListMount };

std::unique_ptr<tw::MountSource> source_of(Kind kind, const std::string& path)
{
	if (kind == Kind::kListMount)
		return std::make_unique<FixtureListSource>(path);
	return std::make_unique<SwitchableMountInfo>(path);
}

// A table and the source it reads, which a test points at another fixture.
struct FixtureTable {
	tw::MountSource* source;
	std::unique_ptr<VolumeTable> table;

	VolumeTable* operator->() const { return table.get(); }
	VolumeTable& operator*() const { return *table; }
	VolumeTable* get() const { return table.get(); }
};

FixtureTable table_over(Kind kind, const std::string& path,
	tw::VolumeProbe& probe = null_probe())
{
	std::unique_ptr<tw::MountSource> source = source_of(kind, path);
	tw::MountSource* raw = source.get();
	return FixtureTable{raw, std::make_unique<VolumeTable>(std::move(source), probe)};
}

// Points a table's source at another file: the "system" changed.
void change_to_file(FixtureTable& table, const std::string& path)
{
	if (auto* list = dynamic_cast<FixtureListSource*>(table.source))
		list->SetFile(path);
	else
		static_cast<SwitchableMountInfo*>(table.source)->SetPath(path);
}

void change_to(FixtureTable& table, const char* name)
{
	change_to_file(table, fixture(name));
}

FixtureTable read_fixture(const char* name, tw::VolumeProbe& probe = null_probe(),
	const VolumeTable* previous = nullptr, Kind kind = Kind::kMountInfo)
{
	FixtureTable table = table_over(kind, fixture(name), probe);
	EXPECT_EQ(table->Read(previous), B_OK) << name;
	// Its look-up by name is made now, so that what follows keeps it.
	table->DevicesNamed({"/"});
	return table;
}

// What one wake-up without unique IDs (a whole read) finds between two
// tables, as the mount watch is told.
VolumeTableDiff reread_diff(const char* from, const char* to)
{
	FixtureTable table = read_fixture(from);
	change_to(table, to);
	VolumeTableDiff diff;
	EXPECT_EQ(table->Reconcile(&diff), B_OK) << from << " to " << to;
	return diff;
}

std::vector<int32> devs_of(const VolumeTable& table)
{
	return table.Devices();
}

// Answers from maps and writes down what it was asked.
class FakeProbe : public tw::VolumeProbe {
public:
	std::map<std::string, std::string> labels;     // by mount point
	std::map<std::string, std::string> uuids;      // by mount point
	std::map<std::string, dev_t> statDevices;      // by mount point
	std::set<std::string> removableSources;
	std::set<std::string> attributeTypes;
	std::vector<std::string> asked;                // mount points, one per Label call
	std::map<std::string, bool> belowServed;       // as each Label call was told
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
		belowServed[entry.target] = entry.belowServed;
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
	std::string Uuid(const tw::MountEntry& entry) override
	{
		auto found = uuids.find(entry.target);
		return found != uuids.end() ? found->second : std::string();
	}
};

} // namespace

// The same mapping from mounts to volumes whichever way the table learns them.
class VolumeMappingTest : public ::testing::TestWithParam<Kind> {};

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

namespace {

// Two tables hold the same volumes, field by field, in the same order.
void expect_same_volumes(const VolumeTable& kept, const VolumeTable& fresh, const char* when)
{
	ASSERT_EQ(kept.Devices(), fresh.Devices()) << when;
	EXPECT_EQ(count_mounts(kept), count_mounts(fresh)) << when;
	for (int32 d : fresh.Devices()) {
		std::optional<Volume> a = kept.Find(d), b = fresh.Find(d);
		ASSERT_TRUE(a && b) << when;
		EXPECT_EQ(a->flags, b->flags) << when << " dev " << d;
		EXPECT_EQ(a->name, b->name) << when << " dev " << d;
		EXPECT_EQ(a->label, b->label) << when << " dev " << d;
		EXPECT_EQ(a->mountPoint, b->mountPoint) << when << " dev " << d;
		EXPECT_EQ(a->mountId, b->mountId) << when << " dev " << d;
		EXPECT_EQ(a->source, b->source) << when << " dev " << d;
		EXPECT_EQ(a->fstype, b->fstype) << when << " dev " << d;
		EXPECT_EQ(a->mountCount, b->mountCount) << when << " dev " << d;
		// The kept table's look-up by name follows its changes.
		if (b->flags != 0) {
			EXPECT_EQ(kept.DevicesNamed({b->name}), fresh.DevicesNamed({b->name}))
				<< when << " name " << b->name;
		}
	}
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
