// A symbolic link itself, never what it points to.
#ifndef TW_SYMLINK_H
#define TW_SYMLINK_H

#include "Node.h"

class BDirectory;

class BSymLink : public BNode {
public:
	BSymLink() = default;
	BSymLink(const BDirectory* directory, const char* path) { SetTo(directory, path); }

	// The link at path in directory (or at path, when it is absolute); the
	// last component is never followed. B_ENTRY_NOT_FOUND when nothing is
	// there, B_BAD_TYPE when something other than a symbolic link is.
	// GetNodeRef then gives the link's own device and inode.
	status_t SetTo(const BDirectory* directory, const char* path);

	// Copies the link's content into buffer with a terminating zero and
	// returns its length. The content is read from the link this object
	// holds, even when the name has been taken by something else since.
	// B_NAME_TOO_LONG when the content and its zero do not fit in size.
	ssize_t ReadLink(char* buffer, size_t size) const;
};

#endif
