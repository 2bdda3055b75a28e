// udev's record of a block device: the filesystem type, label and UUID that
// udevd found there, kept while its record file stays the same.
#include "VolumeLabel.h"
#include "VolumeLabelReaders.h"

#include <algorithm>
#include <ctype.h>
#include <libudev.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace tw {

namespace {

// udev writes bytes outside a safe set as \xNN into ID_FS_LABEL_ENC.
std::string decode_udev_string(const char* encoded)
{
	std::string decoded;
	// For "a\x2fb", the digits "2f" give 47, a slash, so the result is "a/b". The tests run left
	// to right and stop at the terminator, so a cut-off escape is copied as it stands and nothing
	// past the end is read.
	for (const char* p = encoded; *p != '\0'; p++) {
		if (p[0] == '\\' && p[1] == 'x' && isxdigit((unsigned char)p[2])
			&& isxdigit((unsigned char)p[3])) {
			char hex[3] = {p[2], p[3], '\0'};
			decoded += (char)strtol(hex, nullptr, 16);
			// Skips three characters; the loop's own step takes the fourth.
			p += 3;
		} else
			decoded += *p;
	}
	return decoded;
}

// udev's answers, by device, with the record file they came from.
struct KeptUdevRecord {
	dev_t device;
	struct stat file;
	UdevRecord record;
};
std::mutex sUdevRecordsLock;
std::vector<KeptUdevRecord> sUdevRecords;   // one per block device asked about

// Inode, size and both times to the nanosecond must agree, so a record replaced by a new file or
// rewritten in place counts as changed.
bool same_file(const struct stat& a, const struct stat& b)
{
	return a.st_ino == b.st_ino && a.st_size == b.st_size
		&& a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
		&& a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

bool udev_record_of(dev_t blockDevice, UdevRecord* record)
{
	// The longest path is 16 characters, two numbers of up to 10 digits, a colon and the
	// terminator: 38 bytes.
	char database[64];
	snprintf(database, sizeof(database), "/run/udev/data/b%u:%u", major(blockDevice),
		minor(blockDevice));
	struct stat before;
	if (stat(database, &before) != 0)
		return false;
	{
		// Held for the search alone, so that no thread waits here while another reads through
		// libudev.
		std::lock_guard<std::mutex> lock(sUdevRecordsLock);
		for (const KeptUdevRecord& kept : sUdevRecords) {
			if (kept.device == blockDevice && same_file(kept.file, before)) {
				*record = kept.record;
				return true;
			}
		}
	}
	struct udev* udev = udev_new();
	if (udev == nullptr)
		return false;
	bool known = false;
	UdevRecord found;
	struct udev_device* device = udev_device_new_from_devnum(udev, 'b', blockDevice);
	// Zero (not yet set up by udev) and negative errors both leave the device unknown, and nothing
	// is kept for it.
	if (device != nullptr && udev_device_get_is_initialized(device) > 0) {
		known = true;
		// The encoded form wins when present; with neither, the string stays empty and false is
		// returned.
		auto property = [device](const char* encodedKey, const char* plainKey,
							std::string* value) {
			if (const char* encoded = udev_device_get_property_value(device, encodedKey)) {
				*value = decode_udev_string(encoded);
				return true;
			}
			const char* plain = udev_device_get_property_value(device, plainKey);
			if (plain == nullptr)
				return false;
			*value = plain;
			return true;
		};
		if (const char* type = udev_device_get_property_value(device, "ID_FS_TYPE")) {
			found.hasType = true;
			found.type = type;
		}
		found.hasLabel = property("ID_FS_LABEL_ENC", "ID_FS_LABEL", &found.label);
		found.hasUuid = property("ID_FS_UUID_ENC", "ID_FS_UUID", &found.uuid);
	}
	if (device != nullptr)
		udev_device_unref(device);
	udev_unref(udev);
	if (!known)
		return false;
	// Kept only when the file did not change while the library read it.
	struct stat after;
	// If the file changed, the caller still gets what was found, but the next call reads again.
	if (stat(database, &after) == 0 && same_file(before, after)) {
		std::lock_guard<std::mutex> lock(sUdevRecordsLock);
		auto kept = std::find_if(sUdevRecords.begin(), sUdevRecords.end(),
			[blockDevice](const KeptUdevRecord& k) { return k.device == blockDevice; });
		// At 4096 devices a new one is answered but not kept, while those already held are still
		// replaced.
		if (kept == sUdevRecords.end() && sUdevRecords.size() < 4096)
			kept = sUdevRecords.insert(sUdevRecords.end(), KeptUdevRecord{});
		if (kept != sUdevRecords.end())
			*kept = KeptUdevRecord{blockDevice, before, found};
	}
	*record = std::move(found);
	return true;
}

void udev_values(dev_t blockDevice, std::string* label, status_t* labelStatus,
	std::string* uuid, status_t* uuidStatus)
{
	UdevRecord record;
	bool known = udev_record_of(blockDevice, &record);
	// A known type without a label or UUID is an answer: B_OK and an empty string. With neither
	// type nor value, the result is B_ENTRY_NOT_FOUND and the caller's string is left alone.
	auto value = [&](bool has, const std::string& text, std::string* into) {
		if (!known || (!has && !record.hasType))
			return B_ENTRY_NOT_FOUND;
		*into = has ? text : std::string();
		return B_OK;
	};
	if (label != nullptr)
		*labelStatus = value(record.hasLabel, record.label, label);
	if (uuid != nullptr)
		*uuidStatus = value(record.hasUuid, record.uuid, uuid);
}

status_t udev_value(dev_t blockDevice, Identity which, std::string* value)
{
	status_t status;
	// A null string pointer makes udev_values skip that half, status included, so just the wanted
	// status is written.
	if (which == Identity::kLabel)
		udev_values(blockDevice, value, &status, nullptr, nullptr);
	else
		udev_values(blockDevice, nullptr, nullptr, value, &status);
	return status;
}

status_t udev_label(dev_t blockDevice, std::string* label)
{
	return udev_value(blockDevice, Identity::kLabel, label);
}

} // namespace tw
