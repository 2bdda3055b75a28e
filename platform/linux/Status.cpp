// errno and status codes: the one translation between them, and the texts of
// the codes that stand for no errno.
#include "Status.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

struct Mapping {
	int error;
	status_t status;
};

// Each errno with a status code of its own. Every other errno becomes
// B_POSIX_ERROR_BASE + errno, so the translation goes back without loss.
const Mapping kMappings[] = {
	{ENOMEM, B_NO_MEMORY},
	{EIO, B_IO_ERROR},
	{EACCES, B_PERMISSION_DENIED},
	{EINVAL, B_BAD_VALUE},
	{ETIMEDOUT, B_TIMED_OUT},
	{EINTR, B_INTERRUPTED},
	{EAGAIN, B_WOULD_BLOCK},
	{ECANCELED, B_CANCELED},
	{EBUSY, B_BUSY},
	{EPERM, B_NOT_ALLOWED},
	{EBADF, B_FILE_ERROR},
	{EEXIST, B_FILE_EXISTS},
	{ENOENT, B_ENTRY_NOT_FOUND},
	{ENAMETOOLONG, B_NAME_TOO_LONG},
	{ENOTDIR, B_NOT_A_DIRECTORY},
	{ENOTEMPTY, B_DIRECTORY_NOT_EMPTY},
	{ENOSPC, B_DEVICE_FULL},
	{EROFS, B_READ_ONLY_DEVICE},
	{EISDIR, B_IS_A_DIRECTORY},
	{EMFILE, B_NO_MORE_FDS},
	{EXDEV, B_CROSS_DEVICE_LINK},
	{ELOOP, B_LINK_LIMIT},
	{EFBIG, B_FILE_TOO_LARGE},
	{ESRCH, B_BAD_THREAD_ID},
	{ENOTSUP, B_UNSUPPORTED},
};

// Texts for the codes that stand for no errno.
struct Text {
	status_t status;
	const char* text;
};

const Text kTexts[] = {
	{B_ERROR, "General system error"},
	{B_BAD_INDEX, "Bad index"},
	{B_BAD_TYPE, "Bad type"},
	{B_MISMATCHED_VALUES, "Mismatched values"},
	{B_NAME_NOT_FOUND, "Name not found"},
	{B_NAME_IN_USE, "Name in use"},
	{B_NO_INIT, "Not initialized"},
	{B_BAD_DATA, "Bad data"},
	{B_BAD_HANDLER, "Bad handler"},
	{B_BAD_PORT_ID, "Bad port ID"},
	{B_FILE_NOT_FOUND, "File not found"},
	{B_UNSUPPORTED, "Not supported"},
};

} // namespace

namespace tw {

status_t status_from_errno(int error)
{
	if (error == 0)
		return B_OK;
	for (const Mapping& mapping : kMappings) {
		if (mapping.error == error)
			return mapping.status;
	}
	if (error > 0 && error < 0x1000)
		return B_POSIX_ERROR_BASE + error;
	return B_ERROR;
}

int errno_from_status(status_t status)
{
	for (const Mapping& mapping : kMappings) {
		if (mapping.status == status)
			return mapping.error;
	}
	if (status > B_POSIX_ERROR_BASE && status < B_POSIX_ERROR_BASE + 0x1000)
		return status - B_POSIX_ERROR_BASE;
	return 0;
}

const char* status_text(status_t status)
{
	for (const Text& text : kTexts) {
		if (text.status == status)
			return text.text;
	}
	return nullptr;
}

} // namespace tw
