// A directory opened to make entries in it.
#ifndef TW_DIRECTORY_H
#define TW_DIRECTORY_H

#include "Node.h"

class BSymLink;

class BDirectory : public BNode {
public:
	BDirectory() = default;
	explicit BDirectory(const char* path) { SetTo(path); }

	status_t SetTo(const char* path);

	// Makes a symbolic link named path (relative to this directory, or
	// absolute) whose content is linkToPath exactly. Never replaces anything:
	// B_FILE_EXISTS when something stands there. link may be null.
	status_t CreateSymLink(const char* path, const char* linkToPath, BSymLink* link);
};

// Makes the directory and any missing parents, each with the given mode.
status_t create_directory(const char* path, mode_t mode);

#endif
