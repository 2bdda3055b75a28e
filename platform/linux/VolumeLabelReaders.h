// What the lookups of a volume's label and UUID share across their files:
// udev's record of a block device and a libblkid probe of a device file.
#ifndef TW_VOLUME_LABEL_READERS_H
#define TW_VOLUME_LABEL_READERS_H

#include "SupportDefs.h"

#include <string>
#include <sys/types.h>

namespace tw {

// What a volume is known by besides its mount point.
enum class Identity { kLabel, kUuid };

// What udev's record of a block device says of the filesystem on it, where
// udevd made one.
struct UdevRecord {
	bool hasType = false;
	std::string type;
	bool hasLabel = false;
	std::string label;      // the encoded value decoded (it keeps blanks and
	bool hasUuid = false;   // bytes the plain one mangles), else the plain one
	std::string uuid;
};

// False when udev has no record of the device (no udevd runs, or it has not
// seen the device yet). udev keeps what it knows of a device in a file of its
// own, written anew (a new file renamed over the old) at every event of the
// device, and the values asked for here come from that file alone: while it
// is the same file, the answer is the one the library gave last time. The
// library's walk through sysfs costs some 80 us, and a table without unique
// mount IDs asks again after every block volume at every wake-up.
bool udev_record_of(dev_t blockDevice, UdevRecord* record);

// The label and the UUID (each when asked for) in udev's record of a block
// device. Each status is B_ENTRY_NOT_FOUND when udev does not know that value;
// a record of a filesystem without one gives it empty.
void udev_values(dev_t blockDevice, std::string* label, status_t* labelStatus,
	std::string* uuid, status_t* uuidStatus);

status_t udev_value(dev_t blockDevice, Identity which, std::string* value);

// The label and the UUID (each when asked for) of what a device file holds,
// in one probe: a probe reads the superblocks of every type libblkid knows,
// hundreds of microseconds, whatever it is asked to report.
status_t device_file_values(const char* path, std::string* label, std::string* uuid);

status_t device_file_value(const char* path, Identity which, std::string* value);

} // namespace tw

#endif
