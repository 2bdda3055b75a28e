// A libblkid probe of a device node or an image file for the label and the
// UUID of the filesystem it holds.
#include "VolumeLabel.h"
#include "VolumeLabelReaders.h"

#include "Status.h"

#include <blkid/blkid.h>
#include <errno.h>
#include <string.h>

namespace tw {

status_t device_file_values(const char* path, std::string* label, std::string* uuid)
{
	blkid_probe probe = blkid_new_probe_from_filename(path);
	if (probe == nullptr)
		return errno != 0 ? status_from_errno(errno) : B_ERROR;
	blkid_probe_enable_superblocks(probe, 1);
	// A null output leaves its flag out of the request, so a caller can ask for one value alone.
	blkid_probe_set_superblocks_flags(probe, (label != nullptr ? BLKID_SUBLKS_LABEL : 0)
		| (uuid != nullptr ? BLKID_SUBLKS_UUID : 0) | BLKID_SUBLKS_TYPE);
	status_t status;
	int result = blkid_do_safeprobe(probe);
	// On any other result the outputs keep what the caller had in them.
	if (result == 0) {
		auto lookup = [probe](const char* name, std::string* value) {
			const char* found = nullptr;
			size_t length = 0;
			// The length counts the terminating zero: a label DATA comes with 5, and strnlen
			// brings it to 4. The text belongs to the probe, so it is copied before
			// blkid_free_probe. A value the filesystem lacks empties the output, so no old text
			// survives a successful probe.
			if (blkid_probe_lookup_value(probe, name, &found, &length) == 0 && found != nullptr)
				value->assign(found, strnlen(found, length));
			else
				value->clear();
		};
		if (label != nullptr)
			lookup("LABEL", label);
		if (uuid != nullptr)
			lookup("UUID", uuid);
		status = B_OK;
	} else
		status = result < 0 ? B_IO_ERROR : B_BAD_DATA;
	blkid_free_probe(probe);
	return status;
}

status_t device_file_value(const char* path, Identity which, std::string* value)
{
	return which == Identity::kLabel ? device_file_values(path, value, nullptr)
		: device_file_values(path, nullptr, value);
}

status_t device_file_label(const char* path, std::string* label)
{
	return device_file_value(path, Identity::kLabel, label);
}

status_t device_file_uuid(const char* path, std::string* uuid)
{
	return device_file_value(path, Identity::kUuid, uuid);
}

} // namespace tw
