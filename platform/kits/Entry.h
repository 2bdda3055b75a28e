// An entry is a name in a directory: a file, a directory, a symbolic link, or
// a name where nothing stands yet.
//
// An entry set by path finds its directory by that path at every call. One
// set to a relative path in an opened BDirectory keeps that directory's
// descriptor: it is looked up and removed in that directory, whatever happens
// to the path the directory was opened by.
#ifndef TW_ENTRY_H
#define TW_ENTRY_H

#include "Node.h"
#include "String.h"
#include "SupportDefs.h"

#include <sys/types.h>

class BDirectory;
class BPath;
struct stat;

// On this platform a reference to an entry is its absolute path.
struct entry_ref {
	BString path;
};

class BEntry {
public:
	BEntry() = default;
	BEntry(const char* path, bool traverse = false) { SetTo(path, traverse); }
	BEntry(const entry_ref* ref, bool traverse = false) { SetTo(ref, traverse); }
	BEntry(const BDirectory* directory, const char* path, bool traverse = false)
	{
		SetTo(directory, path, traverse);
	}
	BEntry(const BEntry& other);
	BEntry& operator=(const BEntry& other);
	~BEntry();

	// B_OK when the entry's directory exists, whether or not the entry does.
	// With traverse, symbolic links at path are followed to the name the last
	// one gives, even when nothing stands there (a dangling link names where
	// its file belongs). Links that lead into a missing directory, or loop,
	// leave the entry at the link.
	status_t SetTo(const char* path, bool traverse = false);
	status_t SetTo(const entry_ref* ref, bool traverse = false);
	// The same for a path relative to directory, whose directory part is
	// looked up from there (an absolute path is taken as it is). traverse is
	// supported for absolute paths only, and Rename not at all, for an entry
	// set in a directory: B_UNSUPPORTED.
	status_t SetTo(const BDirectory* directory, const char* path, bool traverse = false);
	void Unset();
	status_t InitCheck() const { return fStatus; }

	bool Exists() const;
	bool IsFile() const;
	bool IsDirectory() const;
	bool IsSymLink() const;
	// The entry itself: a symbolic link is not followed.
	status_t GetStat(struct stat* info) const;
	status_t GetOwner(uid_t* owner) const;
	status_t GetGroup(gid_t* group) const;
	status_t GetNodeRef(node_ref* ref) const;
	// How many names the entry's node has (its hard links).
	status_t CountLinks(uint32* count) const;

	status_t GetPath(BPath* path) const;
	status_t GetName(char* buffer) const;
	status_t GetParent(BEntry* entry) const;

	// Removes the file, link or empty directory; the entry stays set to the name.
	status_t Remove();
	// Moves the entry to path (absolute, or relative to the entry's directory);
	// with clobber an entry standing there is replaced in one step.
	status_t Rename(const char* path, bool clobber = false);

private:
	// lstat() of the entry, by path or in its directory.
	int Stat(struct stat* info) const;

	BString fPath;
	// Set for an entry in an opened directory: a descriptor of its own for
	// that directory, and the path relative to it.
	int fDirectory = -1;
	BString fName;
	status_t fStatus = B_NO_INIT;
};

#endif
