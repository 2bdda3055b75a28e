// A regular file opened for reading or writing.
#ifndef TW_FILE_H
#define TW_FILE_H

#include "DataIO.h"
#include "Node.h"
#include "StorageDefs.h"

class BFile : public BNode, public BPositionIO {
public:
	BFile() = default;
	// openMode: B_READ_ONLY, B_WRITE_ONLY or B_READ_WRITE, with B_CREATE_FILE,
	// B_ERASE_FILE, B_FAIL_IF_EXISTS and B_OPEN_AT_END. New files get mode 0600.
	BFile(const char* path, uint32 openMode) { SetTo(path, openMode); }

	status_t SetTo(const char* path, uint32 openMode);

	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 whence) override;
	off_t Position() const override;
	status_t GetSize(off_t* size) const;
	// Writes all of buffer at position, leaving Position() where it was.
	ssize_t WriteAt(off_t position, const void* buffer, size_t size);
	// Cuts the file to size, or extends it with zeros.
	status_t SetSize(off_t size);

	// This platform's addition: an advisory lock on the whole file's data,
	// held by this opened file (shared, or exclusive) and waited for while
	// another opened file holds a conflicting one. Readers that take it
	// shared never see a write in progress under the exclusive one. Closing
	// the file drops it.
	status_t LockData(bool exclusive);
	status_t UnlockData();
};

#endif
