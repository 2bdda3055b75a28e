// An open file descriptor that closes itself, so that no early return of the
// copy leaks one: a deep tree holds two per level.
#ifndef TW_COPYATTR_DESCRIPTOR_H
#define TW_COPYATTR_DESCRIPTOR_H

#include <unistd.h>

class Descriptor {
public:
	Descriptor() = default;
	explicit Descriptor(int fd) : fFd(fd) {}
	Descriptor(const Descriptor&) = delete;
	Descriptor& operator=(const Descriptor&) = delete;
	Descriptor(Descriptor&& other) : fFd(other.fFd) { other.fFd = -1; }
	Descriptor& operator=(Descriptor&& other)
	{
		if (this != &other) {
			Close();
			fFd = other.fFd;
			other.fFd = -1;
		}
		return *this;
	}
	~Descriptor() { Close(); }

	int Get() const { return fFd; }
	bool IsValid() const { return fFd >= 0; }

	// Hands the descriptor over, for a caller that must see close's result.
	int Release()
	{
		int fd = fFd;
		fFd = -1;
		return fd;
	}

	void Close()
	{
		if (fFd >= 0)
			close(fFd);
		fFd = -1;
	}

private:
	int fFd = -1;
};

#endif
