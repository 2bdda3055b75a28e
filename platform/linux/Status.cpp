// errno and status codes: the one translation between them, and strerror()
// for both.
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

} // namespace tw

// Replaces the C library's strerror for the whole process, as the original
// system library does: errno values keep their usual texts, and a status code
// gives the text of the errno it stands for, so B_FILE_EXISTS reads
// "File exists".
extern "C" char* strerror(int code)
{
	static thread_local char unknown[48];
	int error = code;
	if (code < 0) {
		for (const Text& text : kTexts) {
			if (text.status == code)
				return const_cast<char*>(text.text);
		}
		error = tw::errno_from_status(code);
		if (error == 0) {
			snprintf(unknown, sizeof(unknown), "Unknown error (0x%x)", static_cast<unsigned>(code));
			return unknown;
		}
	}
	const char* text = strerrordesc_np(error);
	if (text == nullptr) {
		snprintf(unknown, sizeof(unknown), "Unknown error %d", error);
		return unknown;
	}
	return const_cast<char*>(text);
}
