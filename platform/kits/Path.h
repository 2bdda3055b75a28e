// An absolute path, joined from a directory and a leaf.
#ifndef TW_PATH_H
#define TW_PATH_H

#include "String.h"
#include "SupportDefs.h"

class BDirectory;
class BEntry;
struct entry_ref;

class BPath {
public:
	BPath() = default;
	BPath(const char* path, const char* leaf = nullptr, bool normalize = false)
	{
		SetTo(path, leaf, normalize);
	}
	BPath(const BEntry* entry) { SetTo(entry); }

	// A relative path is taken from the current directory. Without normalize
	// the text is kept as given, bar repeated and trailing slashes; with it,
	// "." and ".." are resolved and links in the directory part are followed.
	status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
	status_t SetTo(const BEntry* entry);
	status_t Append(const char* path, bool normalize = false);
	void Unset();
	status_t InitCheck() const { return fStatus; }

	// Null while no path is set.
	const char* Path() const { return fStatus == B_OK ? fPath.String() : nullptr; }
	const char* Leaf() const;
	status_t GetParent(BPath* path) const;

	bool operator==(const BPath& other) const { return fPath == other.fPath; }

private:
	BString fPath;
	status_t fStatus = B_NO_INIT;
};

#endif
