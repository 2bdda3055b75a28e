// The process's volume tables: what every one of them is made over (one
// factory for the mount source and the probe), and the current one, which
// next_dev and fs_stat_dev answer from.
#ifndef TW_CURRENT_VOLUMES_H
#define TW_CURRENT_VOLUMES_H

#include "SupportDefs.h"
#include "VolumeProbe.h"
#include "VolumeTable.h"
#include "VolumeTableSources.h"

#include <functional>
#include <memory>

namespace tw {

// Makes the mount source and names the probe of the tables that the process
// makes for itself: the mount watch's and those read while no watch runs.
// The running system's (listmount or mountinfo, and the system's probe)
// unless another is set, as tests do with a fixture table and a probe that
// knows nothing.
class VolumeTableFactory {
public:
	virtual ~VolumeTableFactory() = default;

	virtual std::unique_ptr<MountSource> MakeSource();
	virtual VolumeProbe& Probe();

	// A table over source, or over a fresh MakeSource() when it is null.
	std::shared_ptr<VolumeTable> MakeTable(std::unique_ptr<MountSource> source = nullptr);

	// The factory in use. Safe from any thread.
	static VolumeTableFactory& Current();
	// Makes factory (which must outlive its use) the one in use; null
	// restores the system's. Set it before tables are made from it: a table
	// keeps the source and probe it was made with.
	static void Set(VolumeTableFactory* factory);
};

// The process's current table. A mount watch publishes the table it keeps
// current; while none is published, a walk from cookie 0 reads afresh. Safe
// from any thread.
class CurrentVolumes {
public:
	// The table last published or read; reads one when there is none.
	static std::shared_ptr<VolumeTable> Get();
	// The current table, or null: never reads one.
	static std::shared_ptr<VolumeTable> Peek();
	// Reads a table now through the factory and makes it current (unless one
	// is published). When it cannot be read, *status says why and the last
	// table (or an empty one) comes back.
	static std::shared_ptr<VolumeTable> Refresh(status_t* status = nullptr);
	// Makes table the current one, kept current by its publisher (a mount
	// watch, or a test over a fixture), until it is withdrawn. lags, when
	// given, tells whether the system has changed since the table was last
	// brought up to date; it is called on the publisher's thread only (the
	// one that publishes).
	static void Publish(std::shared_ptr<VolumeTable> table,
		std::function<bool()> lags = nullptr);
	// Whether a call on some path could wait on a FUSE or network server or
	// an automount: true unless, asked on its publisher's thread, a published
	// table that does not lag holds none of them.
	static bool MayWaitOnServer();
	// Ends the publication of table, if it is still the published one.
	static void Withdraw(const VolumeTable* table);
	// Whether a published table is current.
	static bool IsWatched();
};

} // namespace tw

#endif
