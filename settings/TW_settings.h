// The settings file "Halvorn.Tarnwick" in the common settings directory: one
// flattened message holding the rules and the editor's last window frame and
// scroll position. The agent reads and watches it; the editor reads it when
// its window is built and writes it on every save; tarnwick-rules reads and
// writes it.
//
// The settings file may be a symbolic link (a dotfiles folder): it is read,
// written and followed where the link points. Lock files stay in the
// settings directory.
#ifndef TW_SETTINGS_H
#define TW_SETTINGS_H

#include <File.h>
#include <Handler.h>
#include <Message.h>
#include <Messenger.h>
#include <Node.h>
#include <Path.h>

// The file's leaf name and its full path.
extern const char* const kSettingsName;
status_t SettingsPath(BPath* path);

// The path of name in the settings directory, for the program's other files
// kept beside the settings file.
status_t SettingsDirectoryPath(const char* name, BPath* path);

// The lock held by the one instance that manages the links of this settings
// file: "Halvorn.Tarnwick.links.lock" in the settings directory, whatever
// the environment says, so that all instances sharing the rules share it.
status_t ManagerLockPath(BPath* path);

// The largest settings file read: a file of rules is kilobytes.
extern const off_t kMaxSettingsSize;

// Opens the file read-only and unflattens it into into, replacing what it
// held. Returns B_OK when the whole file was read cleanly, B_BAD_DATA when it
// is damaged (into then holds what came before the damage). A file that
// cannot be opened, is not a regular file (B_IS_A_DIRECTORY, B_BAD_VALUE) or
// is larger than kMaxSettingsSize (B_FILE_TOO_LARGE) is not read: into keeps
// its content. With file, the opened file is handed back.
status_t LoadSettings(BMessage* into, BFile* file = nullptr);

// Keeps a copy of a settings file that did not read whole, from the file as
// damaged holds it open (not by name: another writer may have replaced it
// since), at the first free name of "Halvorn.Tarnwick.damaged",
// ".damaged.2", ... in the settings directory; a copy kept earlier is never
// replaced. Sets kept to the copy's path. On a failure nothing is left at a
// new name and the status says why.
status_t KeepDamagedCopy(BFile* damaged, BPath* kept);

// Held by a writer of the settings file from before it reads the file until
// its save is done, so that writers in several processes take turns instead
// of losing each other's changes. Waits while another process holds it.
// SaveSettings takes it as well; a thread that holds it takes it again at
// once.
class SettingsWriteLock {
public:
	SettingsWriteLock();
	~SettingsWriteLock();
	SettingsWriteLock(const SettingsWriteLock&) = delete;
	SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;

	status_t InitCheck() const { return fStatus; }

private:
	status_t fStatus;
};

// Writes the message as the new settings file in one step, under the
// writers' lock: a temporary file in the same directory is written, flushed
// to disk and renamed over the old one, so a full disk or a crash leaves the
// previous rules intact; temporaries that killed saves left are removed
// first. A missing settings directory is made with mode 0700. Through a
// symbolic link the file the link names is written (and made, when the link
// dangles); the link stays. A path that names something other than a regular
// file is refused (B_IS_A_DIRECTORY, B_BAD_VALUE). The file keeps its owner
// and group when another user (root) saves it. A message whose file would be
// larger than kMaxSettingsSize, which no reader reads, is refused with
// B_FILE_TOO_LARGE, and one that the reader would take for damaged with
// B_BAD_VALUE; nothing is changed then.
status_t SaveSettings(const BMessage& message);

// Follows the settings file by name for the agent: the file in the settings
// directory, the settings directory itself in its parent (it may be replaced
// as a whole), and where a symbolic link in its place points. Every change is
// one re-apply: a rewrite, a replacement by rename, a deletion, a link
// repointed.
//
// Used on the agent's thread only.
class SettingsWatch {
public:
	explicit SettingsWatch(const BHandler* target);

	// Starts the watches. A missing settings directory is not made.
	status_t Start();
	// Whether a node-monitor message means that the rules must be applied
	// again. Re-resolves the file and moves the watches where it now is.
	bool Changed(const BMessage* message);
	// Whether file (as LoadSettings handed it back, opened or not) is the
	// file followed: false when it was replaced in between.
	bool Follows(const BFile& file) const;

private:
	struct Place {
		node_ref directory;
		BString name;
	};

	void Follow();
	bool IsPlace(const BMessage* message) const;

	BMessenger fTarget;
	bool fHaveFile = false;
	node_ref fFile;
	// The directories watched and the one name in each that matters.
	Place fPlaces[3];
	int32 fPlaceCount = 0;
};

#endif
