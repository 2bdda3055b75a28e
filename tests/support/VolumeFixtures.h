// Volume tables over fixtures: a probe that knows nothing, a mountinfo source
// that can be pointed at another file, the few questions only tests ask of a
// table, and a factory that makes the process's own tables (the mount
// watch's among them) over a fixture file.
#ifndef TW_TEST_VOLUME_FIXTURES_H
#define TW_TEST_VOLUME_FIXTURES_H

#include "CurrentVolumes.h"
#include "VolumeTable.h"
#include "VolumeTableSources.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Knows nothing: every answer is empty, 0 or false, so what a table makes of
// the records alone shows.
class NullVolumeProbe : public tw::VolumeProbe {
public:
	dev_t StatDevice(const tw::MountEntry&) override { return 0; }
	std::string Label(const tw::MountEntry&) override { return std::string(); }
	bool IsRemovable(const tw::MountEntry&) override { return false; }
	bool HasUserAttributes(const tw::MountEntry&) override { return false; }
};

inline tw::VolumeProbe& null_probe()
{
	static NullVolumeProbe probe;
	return probe;
}

// The product's mountinfo source over the file named last.
class SwitchableMountInfo : public tw::MountSource {
public:
	explicit SwitchableMountInfo(std::string path) : fSource(std::move(path)) {}

	void SetPath(std::string path) { fSource = tw::MountInfoSource(std::move(path)); }

	bool HasUniqueIds() const override { return false; }
	status_t ReadAll(std::vector<tw::MountRecord>* mounts) override
	{
		return fSource.ReadAll(mounts);
	}

private:
	tw::MountInfoSource fSource;
};

// A table over a mountinfo file, with a probe that knows nothing unless given.
inline std::unique_ptr<tw::VolumeTable> mountinfo_table(const std::string& path,
	tw::VolumeProbe& probe = null_probe())
{
	return std::make_unique<tw::VolumeTable>(std::make_unique<tw::MountInfoSource>(path), probe);
}

// One wake-up whose messages all go at once: AddNew, then Reconcile, each
// one's devices in the order it gives them.
inline status_t update_table(tw::VolumeTable& table, tw::VolumeTableDiff* diff)
{
	tw::VolumeTableDiff early;
	status_t status = table.AddNew(&early);
	tw::VolumeTableDiff rest;
	if (status == B_OK)
		status = table.Reconcile(&rest);
	diff->disappeared = std::move(early.disappeared);
	diff->disappeared.insert(diff->disappeared.end(), rest.disappeared.begin(),
		rest.disappeared.end());
	diff->appeared = std::move(early.appeared);
	diff->appeared.insert(diff->appeared.end(), rest.appeared.begin(), rest.appeared.end());
	return status;
}

inline size_t count_mounts(const tw::VolumeTable& table)
{
	size_t mounts = 0;
	for (int32 dev : table.Devices()) {
		if (std::optional<tw::Volume> volume = table.Find(dev))
			mounts += volume->mountCount;
	}
	return mounts;
}

// While it lives, the tables the process makes for itself (the mount watch's,
// and those next_dev reads without one) are read from one file, which Show
// fills from a fixture, and asked about with a probe that knows nothing.
class FixtureVolumes : public tw::VolumeTableFactory {
public:
	explicit FixtureVolumes(std::string file) : fFile(std::move(file))
	{
		std::ofstream(fFile).flush();
		tw::VolumeTableFactory::Set(this);
	}
	~FixtureVolumes() override { tw::VolumeTableFactory::Set(nullptr); }
	FixtureVolumes(const FixtureVolumes&) = delete;
	FixtureVolumes& operator=(const FixtureVolumes&) = delete;

	std::unique_ptr<tw::MountSource> MakeSource() override
	{
		return std::make_unique<tw::MountInfoSource>(fFile);
	}
	tw::VolumeProbe& Probe() override { return null_probe(); }

	// The system's mount table is now mountInfo's. A published table (a
	// mount watch's) is brought up to date as a wake-up of the watch would,
	// so this is called on the watch's thread; the messages of the change
	// are the caller's to send.
	status_t Show(const std::string& mountInfo)
	{
		std::error_code error;
		std::filesystem::copy_file(mountInfo, fFile,
			std::filesystem::copy_options::overwrite_existing, error);
		if (error)
			return B_ERROR;
		if (!tw::CurrentVolumes::IsWatched())
			return B_OK;
		tw::VolumeTableDiff diff;
		return update_table(*tw::CurrentVolumes::Peek(), &diff);
	}

private:
	std::string fFile;
};

#endif
