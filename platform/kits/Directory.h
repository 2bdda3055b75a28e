// A directory opened to make entries in it.
#ifndef TW_DIRECTORY_H
#define TW_DIRECTORY_H

#include "Node.h"

#include <dirent.h>

class BEntry;
class BSymLink;

class BDirectory : public BNode {
public:
	BDirectory() = default;
	explicit BDirectory(const char* path) { SetTo(path); }
	~BDirectory() override;

	status_t SetTo(const char* path);
	void Unset() override;

	// The directory's entries one after another, without "." and "..", in
	// no particular order; B_ENTRY_NOT_FOUND after the last. Rewind starts
	// over.
	status_t GetNextEntry(BEntry* entry);
	status_t Rewind();

	// Makes a symbolic link named path (relative to this directory, or
	// absolute) whose content is linkToPath exactly. Never replaces anything:
	// B_FILE_EXISTS when something stands there. link may be null.
	status_t CreateSymLink(const char* path, const char* linkToPath, BSymLink* link);

private:
	DIR* fListing = nullptr;
};

// Makes the directory and any missing parents, each with the given mode.
status_t create_directory(const char* path, mode_t mode);

#endif
