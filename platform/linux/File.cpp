// BFile: a regular file opened for reading and writing, and its locks.
#include "File.h"
#include "StoragePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tw::last_error;

status_t BFile::SetTo(const char* path, uint32 openMode)
{
	int flags;
	switch (openMode & 0x3) {
		case B_READ_ONLY:
			flags = O_RDONLY;
			break;
		case B_WRITE_ONLY:
			flags = O_WRONLY;
			break;
		case B_READ_WRITE:
			flags = O_RDWR;
			break;
		default:
			Unset();
			return fStatus = B_BAD_VALUE;
	}
	if (openMode & B_CREATE_FILE)
		flags |= O_CREAT;
	if (openMode & B_ERASE_FILE)
		flags |= O_TRUNC;
	if (openMode & B_FAIL_IF_EXISTS)
		flags |= O_EXCL;
	if (openMode & B_OPEN_AT_END)
		flags |= O_APPEND;
	// Opened without blocking, so that a pipe put where a file is expected
	// cannot stall the caller in open().
	status_t status = OpenPath(path, flags | O_NONBLOCK, 0600);
	if (status != B_OK)
		return status;
	struct stat info;
	if (fstat(fFd, &info) != 0) {
		status = last_error();
		Unset();
		return fStatus = status;
	}
	// A directory opens read-only but is no file; nor are devices, pipes and
	// sockets, which could hand out data without end or take what is written.
	if (!S_ISREG(info.st_mode)) {
		status = S_ISDIR(info.st_mode) ? B_IS_A_DIRECTORY : B_BAD_VALUE;
		Unset();
		return fStatus = status;
	}
	fNodeDevice = info.st_dev;
	fNodeInode = info.st_ino;
	fNodeKnown = true;
	fcntl(fFd, F_SETFL, fcntl(fFd, F_GETFL) & ~O_NONBLOCK);
	return B_OK;
}

ssize_t BFile::Read(void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	ssize_t count;
	do
		count = read(fFd, buffer, size);
	while (count < 0 && errno == EINTR);
	return count >= 0 ? count : last_error();
}

ssize_t BFile::Write(const void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	const char* at = static_cast<const char*>(buffer);
	size_t left = size;
	while (left > 0) {
		ssize_t count = write(fFd, at, left);
		if (count < 0) {
			if (errno == EINTR)
				continue;
			return last_error();
		}
		at += count;
		left -= static_cast<size_t>(count);
	}
	return static_cast<ssize_t>(size);
}

off_t BFile::Seek(off_t position, uint32 whence)
{
	if (fStatus != B_OK)
		return fStatus;
	off_t result = lseek(fFd, position, static_cast<int>(whence));
	return result >= 0 ? result : last_error();
}

off_t BFile::Position() const
{
	if (fStatus != B_OK)
		return fStatus;
	off_t result = lseek(fFd, 0, SEEK_CUR);
	return result >= 0 ? result : last_error();
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	const char* at = static_cast<const char*>(buffer);
	size_t left = size;
	while (left > 0) {
		ssize_t count = pwrite(fFd, at, left, position);
		if (count < 0) {
			if (errno == EINTR)
				continue;
			return last_error();
		}
		at += count;
		position += count;
		left -= static_cast<size_t>(count);
	}
	return static_cast<ssize_t>(size);
}

status_t BFile::SetSize(off_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	int result;
	do
		result = ftruncate(fFd, size);
	while (result != 0 && errno == EINTR);
	return result == 0 ? B_OK : last_error();
}

// Open-file-description locks: owned by the opened file, so two BFiles of
// one process exclude each other as two processes do, and a thread's close
// elsewhere never drops them.
static status_t lock_data(int fd, short type)
{
	struct flock lock = {};
	lock.l_type = type;
	lock.l_whence = SEEK_SET;
	int result;
	do
		result = fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &lock);
	while (result != 0 && errno == EINTR);
	return result == 0 ? B_OK : last_error();
}

status_t BFile::LockData(bool exclusive)
{
	if (fStatus != B_OK)
		return fStatus;
	return lock_data(fFd, exclusive ? F_WRLCK : F_RDLCK);
}

status_t BFile::UnlockData()
{
	if (fStatus != B_OK)
		return fStatus;
	return lock_data(fFd, F_UNLCK);
}

status_t BFile::GetSize(off_t* size) const
{
	if (size == nullptr)
		return B_BAD_VALUE;
	struct stat info;
	status_t status = GetStat(&info);
	if (status == B_OK)
		*size = info.st_size;
	return status;
}
