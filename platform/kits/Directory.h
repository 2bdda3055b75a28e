// A directory opened to make entries in it and to look them up.
//
// On Linux the directory is held by an O_PATH descriptor: opening needs search
// permission on the path but no read permission on the directory, and
// whatever is done in it afterwards (CreateSymLink, BEntry and BSymLink set to
// a name in it) happens in that very directory, even when a name on the path
// it was opened by is renamed or replaced meanwhile. Symbolic links on that
// path are followed when it is opened.
#ifndef TW_DIRECTORY_H
#define TW_DIRECTORY_H

#include "Node.h"

class BEntry;
class BSymLink;

class BDirectory : public BNode {
public:
	BDirectory() = default;
	explicit BDirectory(const char* path) { SetTo(path); }
	~BDirectory() override;

	// B_NOT_A_DIRECTORY when path names something else.
	status_t SetTo(const char* path);
	void Unset() override;

	// The directory's entries one after another, without "." and "..", in
	// no particular order; B_ENTRY_NOT_FOUND after the last.
	status_t GetNextEntry(BEntry* entry);

	// Makes a symbolic link named path (relative to this directory, or
	// absolute) whose content is linkToPath exactly. Never replaces anything:
	// B_FILE_EXISTS when something stands there. When link is given it is set
	// to the link just made, so its node identifies what this call made.
	status_t CreateSymLink(const char* path, const char* linkToPath, BSymLink* link);

	// Flushes the directory itself, which the O_PATH descriptor cannot.
	status_t Sync() override;

private:
	friend class BMadeLink;

	// Set when the directory was opened with no symbolic link on its path:
	// then that path is its real one.
	bool fPathIsReal = false;
	// The listing of GetNextEntry, once begun.
	struct Listing;
	Listing* fListing = nullptr;
};

// Makes the directory and any missing parents, each with the given mode.
status_t create_directory(const char* path, mode_t mode);

#endif
