// What a volume table asks the running system about a filesystem beyond its
// mount record: the st_dev its files report, its label and UUID, whether its
// disk can be unplugged, whether it keeps user attributes.
#ifndef TW_VOLUME_PROBE_H
#define TW_VOLUME_PROBE_H

#include "SupportDefs.h"

#include <string>
#include <sys/types.h>

namespace tw {

// One mount as a probe sees it.
struct MountEntry {
	uint64 id = 0;
	bool uniqueId = false; // id is the kernel's unique one, else mountinfo's
	dev_t devno = 0;       // the superblock's major:minor
	const char* target = "";
	const char* source = "";
	const char* fstype = "";
	// The mount point lies inside a FUSE or network filesystem's mount: any
	// look at it goes through that filesystem's server.
	bool belowServed = false;
};

class VolumeProbe {
public:
	virtual ~VolumeProbe() = default;

	// The st_dev at the mount point, for filesystems whose files report
	// another number than the superblock (btrfs); 0 when it cannot be told.
	virtual dev_t StatDevice(const MountEntry& entry) = 0;
	// The filesystem's label, empty when it has none or none can be read.
	virtual std::string Label(const MountEntry& entry) = 0;
	// The filesystem's UUID as blkid prints it, empty when it is not known.
	virtual std::string Uuid(const MountEntry& entry) { return std::string(); }
	// Both, as Label and Uuid give them; a probe may read them together.
	virtual void Identify(const MountEntry& entry, std::string* label, std::string* uuid)
	{
		*label = Label(entry);
		*uuid = Uuid(entry);
	}
	virtual bool IsRemovable(const MountEntry& entry) = 0;
	virtual bool HasUserAttributes(const MountEntry& entry) = 0;
};

// Asks the kernel, sysfs, udev and libblkid (SystemVolumeProbe.cpp). Never
// touches a network or FUSE filesystem itself: a dead server would stall the
// loop.
VolumeProbe& system_volume_probe();

} // namespace tw

#endif
