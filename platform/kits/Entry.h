// An entry is a name in a directory: a file, a directory, a symbolic link, or
// a name where nothing stands yet.
#ifndef TW_ENTRY_H
#define TW_ENTRY_H

#include "Node.h"
#include "String.h"
#include "SupportDefs.h"

#include <sys/stat.h>

class BDirectory;
class BPath;

// On this platform a reference to an entry is its absolute path.
struct entry_ref {
	BString path;
};

class BEntry {
public:
	BEntry() = default;
	BEntry(const char* path, bool traverse = false) { SetTo(path, traverse); }
	BEntry(const entry_ref* ref, bool traverse = false) { SetTo(ref, traverse); }

	// B_OK when the entry's directory exists, whether or not the entry does.
	// With traverse, symbolic links at path are followed to the name the last
	// one gives, even when nothing stands there (a dangling link names where
	// its file belongs). Links that lead into a missing directory, or loop,
	// leave the entry at the link.
	status_t SetTo(const char* path, bool traverse = false);
	status_t SetTo(const entry_ref* ref, bool traverse = false);
	void Unset();
	status_t InitCheck() const { return fStatus; }

	bool Exists() const;
	bool IsFile() const;
	bool IsDirectory() const;
	bool IsSymLink() const;
	// The entry itself: a symbolic link is not followed.
	status_t GetStat(struct stat* info) const;
	status_t GetNodeRef(node_ref* ref) const;

	status_t GetPath(BPath* path) const;
	status_t GetName(char* buffer) const;
	status_t GetParent(BEntry* entry) const;

	// Removes the file, link or empty directory; the entry stays set to the name.
	status_t Remove();
	// Moves the entry to path (absolute, or relative to the entry's directory);
	// with clobber an entry standing there is replaced in one step.
	status_t Rename(const char* path, bool clobber = false);

private:
	BString fPath;
	status_t fStatus = B_NO_INIT;
};

#endif
