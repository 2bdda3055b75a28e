// Byte streams that messages are flattened into and read from.
#ifndef TW_DATA_IO_H
#define TW_DATA_IO_H

#include "SupportDefs.h"

#include <sys/types.h>
#include <vector>

// Read and Write return the number of bytes moved, or a negative status code.
class BDataIO {
public:
	virtual ~BDataIO() = default;
	virtual ssize_t Read(void* buffer, size_t size) = 0;
	virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

class BPositionIO : public BDataIO {
public:
	// whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or a
	// negative status code.
	virtual off_t Seek(off_t position, uint32 whence) = 0;
	virtual off_t Position() const = 0;
};

// A growing buffer in memory.
class BMallocIO : public BPositionIO {
public:
	BMallocIO() = default;
	BMallocIO(const void* data, size_t size);

	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 whence) override;
	off_t Position() const override { return fPosition; }

	const void* Buffer() const { return fData.data(); }
	size_t BufferLength() const { return fData.size(); }

private:
	std::vector<uint8> fData;
	size_t fPosition = 0;
};

#endif
