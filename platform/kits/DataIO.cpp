// BMallocIO: a stream over a growing byte buffer.
#include "DataIO.h"

#include <stdio.h>
#include <string.h>

// Reads and writes share one position that starts at 0, so bytes just written are read back only
// after a Seek to before them.
BMallocIO::BMallocIO(const void* data, size_t size)
	: fData(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size)
{
}

ssize_t BMallocIO::Read(void* buffer, size_t size)
{
	// Seek may have moved past the end, where the unsigned subtraction below would wrap.
	if (fPosition >= fData.size())
		return 0;
	size_t count = fData.size() - fPosition;
	if (count > size)
		count = size;
	memcpy(buffer, fData.data() + fPosition, count);
	fPosition += count;
	return static_cast<ssize_t>(count);
}

ssize_t BMallocIO::Write(const void* buffer, size_t size)
{
	// Writing 3 bytes at position 6 of a 4-byte buffer grows it to 9, with bytes 4 and 5 zeroed.
	if (fPosition + size > fData.size())
		fData.resize(fPosition + size);
	memcpy(fData.data() + fPosition, buffer, size);
	fPosition += size;
	return static_cast<ssize_t>(size);
}

off_t BMallocIO::Seek(off_t position, uint32 whence)
{
	off_t base = 0;
	if (whence == SEEK_CUR)
		base = static_cast<off_t>(fPosition);
	else if (whence == SEEK_END)
		base = static_cast<off_t>(fData.size());
	else if (whence != SEEK_SET)
		return B_BAD_VALUE;
	// A position past the end is accepted; the buffer grows at the next Write.
	if (base + position < 0)
		return B_BAD_VALUE;
	fPosition = static_cast<size_t>(base + position);
	return static_cast<off_t>(fPosition);
}
