// A symbolic link this program made, known well enough to tell it from
// anything that stands at its name later, and to remove it in the very
// directory it was made in.
//
// What is recorded when the link is made: the directory's real path, read
// back from the descriptor it was opened by, and its identity (device, inode
// and file handle); the link's name, content, inode and file handle, which
// carries the inode's generation, so a link the user makes in its place gets
// a handle of its own even when the filesystem hands it the freed inode
// number. Where the filesystem gives no handles, the link's birth time stands
// in, or where there is none its change time, to the nanosecond. Nothing is
// held open while the link stands: a held descriptor would keep the user from
// unmounting the volume the directory is on.
//
// Stands and Remove reach the directory again by its real path without
// following any symbolic link on it; when that path no longer leads to it
// (something on it was renamed or swapped), by the path it was first opened
// by, links and all. Either way the directory must be the one recorded, and
// the link in it the one recorded, or nothing is touched: by its type, device,
// inode and handle; without a handle, by its type, device, inode, time and
// content (a symbolic link's content never changes, so the handle of the very
// link made also vouches for that).
#ifndef TW_MADE_LINK_H
#define TW_MADE_LINK_H

#include "String.h"
#include "SupportDefs.h"

#include <string>

class BDirectory;
class BMessage;

class BMadeLink {
public:
	BMadeLink() = default;

	// Makes a symbolic link named leaf (one name, no slash) in directory whose
	// content is content exactly, never replacing anything (B_FILE_EXISTS
	// when something stands there), and records it. On B_OK the link is made;
	// a fact that could not be read is left out of the record, and a record
	// without the directory's or the link's identity never stands, so such a
	// link is left in place rather than guessed at.
	status_t Create(const BDirectory* directory, const char* leaf, const char* content);

	// Whether the recorded link still stands in its directory.
	bool Stands() const;

	// Removes the link where it was made when it still stands there.
	// B_OK when removed; B_ENTRY_NOT_FOUND when the directory was reached and
	// the link is no longer in it (nothing removed, and it can never stand
	// again); B_NOT_A_DIRECTORY when the directory could not be reached or
	// is not the recorded one (nothing removed; it may be reached later);
	// the error of the removal itself otherwise (a read-only filesystem, no
	// write permission).
	status_t Remove();

	// The recorded facts as one value of each of the fields below, so that
	// the records of several links can share one message; and read back from
	// the index-th values. B_BAD_VALUE when a field is missing there.
	//   "dir" string, "dir dev" "dir node" int64, "dir handle" raw,
	//   "given dir" string, "leaf" string, "content" string,
	//   "node" int64, "handle" raw, "btime" "ctime" int64 (ns, -1 unknown)
	status_t Archive(BMessage* into) const;
	status_t Unarchive(const BMessage* from, int32 index);

	// The directory's real path as recorded, the path it was opened by, and
	// the link's name and content.
	const BString& Directory() const { return fDirectory; }
	const BString& GivenDirectory() const { return fGivenDirectory; }
	const BString& Leaf() const { return fLeaf; }
	const BString& Content() const { return fContent; }
	// The device of the directory, as stat gives it; -1 when not known.
	int64 DirectoryDevice() const { return fDirectoryDevice; }

private:
	// Opens the recorded directory, checked to be that very one; -1 when it
	// cannot be reached.
	int OpenDirectory() const;
	// Whether the entry named fLeaf in the opened directory is the link.
	bool IsTheLink(int directory) const;

	BString fDirectory;
	BString fGivenDirectory;
	int64 fDirectoryDevice = -1;
	int64 fDirectoryNode = -1;
	// A file handle as name_to_handle_at gives it: its type, then its bytes.
	// Empty when the filesystem gives none.
	std::string fDirectoryHandle;
	BString fLeaf;
	BString fContent;
	int64 fNode = -1;
	std::string fHandle;
	int64 fBirthTime = -1;
	int64 fChangeTime = -1;
};

#endif
