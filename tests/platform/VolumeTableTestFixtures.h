// What the volume table tests share: fixture tables over mountinfo files, a
// source that serves them as listmount and statmount would, a probe that
// answers from maps, and the suite run over both ways a table learns mounts.
#ifndef TW_TEST_VOLUME_TABLE_TEST_FIXTURES_H
#define TW_TEST_VOLUME_TABLE_TEST_FIXTURES_H

#include "VolumeTable.h"

#include "VolumeFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace volume_table_test {

using tw::Volume;
using tw::VolumeTable;
using tw::VolumeTableDiff;

inline std::string fixture(const char* name)
{
	return std::string(TW_FIXTURES) + "/mountinfo/" + name;
}

inline int32 dev(unsigned int major, unsigned int minor)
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

inline std::unique_ptr<tw::MountSource> source_of(Kind kind, const std::string& path)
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

inline FixtureTable table_over(Kind kind, const std::string& path,
	tw::VolumeProbe& probe = null_probe())
{
	std::unique_ptr<tw::MountSource> source = source_of(kind, path);
	tw::MountSource* raw = source.get();
	return FixtureTable{raw, std::make_unique<VolumeTable>(std::move(source), probe)};
}

// Points a table's source at another file: the "system" changed.
inline void change_to_file(FixtureTable& table, const std::string& path)
{
	if (auto* list = dynamic_cast<FixtureListSource*>(table.source))
		list->SetFile(path);
	else
		static_cast<SwitchableMountInfo*>(table.source)->SetPath(path);
}

inline void change_to(FixtureTable& table, const char* name)
{
	change_to_file(table, fixture(name));
}

inline FixtureTable read_fixture(const char* name, tw::VolumeProbe& probe = null_probe(),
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
inline VolumeTableDiff reread_diff(const char* from, const char* to)
{
	FixtureTable table = read_fixture(from);
	change_to(table, to);
	VolumeTableDiff diff;
	EXPECT_EQ(table->Reconcile(&diff), B_OK) << from << " to " << to;
	return diff;
}

inline std::vector<int32> devs_of(const VolumeTable& table)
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


// Two tables hold the same volumes, field by field, in the same order.
inline void expect_same_volumes(const VolumeTable& kept, const VolumeTable& fresh, const char* when)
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

} // namespace volume_table_test

// The same mapping from mounts to volumes whichever way the table learns them.
class VolumeMappingTest : public ::testing::TestWithParam<volume_table_test::Kind> {};

#endif
