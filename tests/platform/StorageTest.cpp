// Paths, entries, links and status codes on a real scratch directory.
#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <FindDirectory.h>
#include <Path.h>
#include <SymLink.h>

#include "Status.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Repeated and trailing slashes are dropped, so "/home//u/link/" has the parent "/home/u". The "."
// and ".." parts stay as text: removing "b/.." could lead elsewhere if b is a symbolic link.
TEST(Path, LeafAndParentWithoutNormalising)
{
	struct Case {
		const char* path;
		const char* leaf;
		const char* parent;
	};
	const Case cases[] = {
		{"/home/u/link", "link", "/home/u"},
		{"/home//u/link/", "link", "/home/u"},
		{"/top", "top", "/"},
		{"/a/./b/../c", "c", "/a/./b/.."},
		{"/with blank/and 'quote'", "and 'quote'", "/with blank"},
	};
	for (const Case& c : cases) {
		BPath path(c.path);
		ASSERT_EQ(path.InitCheck(), B_OK) << c.path;
		EXPECT_STREQ(path.Leaf(), c.leaf) << c.path;
		BPath parent;
		ASSERT_EQ(path.GetParent(&parent), B_OK) << c.path;
		EXPECT_STREQ(parent.Path(), c.parent) << c.path;
	}
	// The root is a valid path without a parent, so a walk upwards ends with this status. An empty
	// string is no path at all and fails already in InitCheck().
	BPath root("/");
	BPath parent;
	EXPECT_EQ(root.GetParent(&parent), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BPath("").InitCheck(), B_BAD_VALUE);
	EXPECT_STREQ(BPath("/etc", "Halvorn.Tarnwick").Path(), "/etc/Halvorn.Tarnwick");
	// An unset path gives null, not an empty string, so it must be checked before a std::string is
	// built from it.
	EXPECT_EQ(BPath().Path(), nullptr);
}

TEST(Entry, SetToNeedsOnlyTheParentDirectory)
{
	TempDir dir;
	// B_OK here says only that the directory above exists; whether the leaf does is for Exists()
	// to tell. In "no/such" it is the parent "no" that is missing.
	EXPECT_EQ(BEntry((dir / "missing").c_str()).InitCheck(), B_OK);
	EXPECT_FALSE(BEntry((dir / "missing").c_str()).Exists());
	EXPECT_EQ(BEntry((dir / "no/such").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BEntry("").InitCheck(), B_BAD_VALUE);
	std::ofstream(dir / "file") << "x";
	// A regular file stands where the parent should be. An entry reports that as not found, while
	// a BDirectory opened on a file itself gives B_NOT_A_DIRECTORY.
	EXPECT_EQ(BEntry((dir / "file/below").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);

	BEntry unset;
	BPath path;
	// A failed GetPath() leaves the path unset, so no half-built text can be taken for a result.
	EXPECT_NE(unset.GetPath(&path), B_OK);
	EXPECT_EQ(path.Path(), nullptr);
}

TEST(Directory, CreateSymLinkKeepsTargetTextAndNeverReplaces)
{
	TempDir dir;
	BDirectory directory(dir.Path().c_str());
	ASSERT_EQ(directory.InitCheck(), B_OK);
	ASSERT_EQ(directory.CreateSymLink("link", "relative/../not there", nullptr), B_OK);
	char content[64] = {};
	// readlink() writes no terminating zero; the zeroed buffer and the byte held back supply it.
	ASSERT_GT(readlink((dir / "link").c_str(), content, sizeof(content) - 1), 0);
	EXPECT_STREQ(content, "relative/../not there");

	EXPECT_EQ(directory.CreateSymLink("link", "/other", nullptr), B_FILE_EXISTS);
	std::ofstream(dir / "file") << "keep";
	EXPECT_EQ(directory.CreateSymLink("file", "/other", nullptr), B_FILE_EXISTS);

	BEntry link((dir / "link").c_str());
	EXPECT_TRUE(link.IsSymLink());
	// Following a link whose target does not exist is still no error at this point.
	EXPECT_TRUE(BEntry((dir / "link").c_str(), true).InitCheck() == B_OK);
	EXPECT_FALSE(BEntry((dir / "file").c_str()).IsSymLink());
	EXPECT_EQ(link.Remove(), B_OK);
	EXPECT_FALSE(link.Exists());
	EXPECT_EQ(link.Remove(), B_ENTRY_NOT_FOUND);
}

TEST(Directory, WorksInTheDirectoryItOpenedWhateverHappensToThePath)
{
	TempDir dir;
	ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
	BDirectory directory((dir / "d").c_str());
	ASSERT_EQ(directory.InitCheck(), B_OK);
	// The node is kept from before the rename, as the identity that the later checks compare with.
	node_ref opened;
	ASSERT_EQ(directory.GetNodeRef(&opened), B_OK);

	// The path now leads elsewhere: the directory opened stays the one used.
	ASSERT_EQ(rename((dir / "d").c_str(), (dir / "d.old").c_str()), 0);
	// The target is relative to the directory holding the link, so "d" now leads to "other", while
	// the opened directory is called "d.old".
	ASSERT_EQ(symlink("other", (dir / "d").c_str()), 0);
	BSymLink made;
	ASSERT_EQ(directory.CreateSymLink("link", "/content", &made), B_OK);
	struct stat info;
	ASSERT_EQ(lstat((dir / "d.old/link").c_str(), &info), 0);
	EXPECT_EQ(lstat((dir / "other/link").c_str(), &info), -1);
	node_ref node;
	ASSERT_EQ(made.GetNodeRef(&node), B_OK);
	// Filled again, because the lstat() in between was expected to fail and its buffer cannot be
	// relied on.
	ASSERT_EQ(lstat((dir / "d.old/link").c_str(), &info), 0);
	EXPECT_EQ(node.node, info.st_ino);
	EXPECT_EQ(node.device, opened.device);

	// A second link of the same name, where the path now leads. If Remove() went by the path, this
	// one would vanish and the one in "d.old" would stay.
	ASSERT_EQ(symlink("/content", (dir / "other/link").c_str()), 0);
	BEntry entry(&directory, "link");
	ASSERT_EQ(entry.InitCheck(), B_OK);
	EXPECT_TRUE(entry.IsSymLink());
	BPath path;
	// The path is text built from the name the directory was opened by. After the rename it leads
	// to "other/link", so it must not be used to reach the link that the entry stands for.
	ASSERT_EQ(entry.GetPath(&path), B_OK);
	EXPECT_EQ(std::string(path.Path()), dir / "d/link") << "the path it was opened by";
	EXPECT_EQ(entry.Remove(), B_OK);
	EXPECT_EQ(lstat((dir / "d.old/link").c_str(), &info), -1);
	EXPECT_EQ(lstat((dir / "other/link").c_str(), &info), 0) << "removed through the path";
	EXPECT_EQ(directory.Sync(), B_OK);

	// A fresh open by the path finds the other directory.
	BDirectory again((dir / "d").c_str());
	node_ref now;
	ASSERT_EQ(again.GetNodeRef(&now), B_OK);
	EXPECT_FALSE(now == opened);
	// The link was removed above, so this name is missing, not of a wrong type.
	EXPECT_EQ(BDirectory((dir / "d.old/link").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
	std::ofstream(dir / "file") << "x";
	EXPECT_EQ(BDirectory((dir / "file").c_str()).InitCheck(), B_NOT_A_DIRECTORY);
}

TEST(Entry, SetInADirectoryLooksUpFromThere)
{
	TempDir dir;
	ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir / "d/sub").c_str(), 0755), 0);
	BDirectory directory((dir / "d").c_str());
	// "full" is the expected path below the scratch directory, or null where the entry cannot be
	// set. Slashes are tidied as in BPath, and ".." is kept.
	struct Case {
		const char* path;
		status_t status;
		const char* full;
	};
	const Case cases[] = {
		{"name", B_OK, "d/name"},
		{"sub/name", B_OK, "d/sub/name"},
		{"sub//name/", B_OK, "d/sub/name"},
		{"../d/sub", B_OK, "d/../d/sub"},
		{"missing/name", B_ENTRY_NOT_FOUND, nullptr},
		{"", B_BAD_VALUE, nullptr},
	};
	for (const Case& c : cases) {
		BEntry entry(&directory, c.path);
		EXPECT_EQ(entry.InitCheck(), c.status) << c.path;
		BPath path;
		if (c.full != nullptr && entry.GetPath(&path) == B_OK) {
			EXPECT_EQ(std::string(path.Path()), dir / c.full) << c.path;
		}
	}
	// An absolute path is taken as it is.
	EXPECT_EQ(BEntry(&directory, (dir / "name").c_str()).InitCheck(), B_OK);
	// Following links is refused when the lookup starts from a directory object.
	EXPECT_EQ(BEntry(&directory, "name", true).InitCheck(), B_UNSUPPORTED);
	BDirectory unset;
	EXPECT_NE(BEntry(&unset, "name").InitCheck(), B_OK);

	// A copy keeps the directory, of its own: the entry it came from can go.
	std::ofstream(dir / "d/sub/file") << "x";
	// On the heap, so that the original can be destroyed before its copy is used. A descriptor
	// merely shared between them would be closed by then.
	auto* file = new BEntry(&directory, "sub/file");
	BEntry copy = *file;
	delete file;
	ASSERT_EQ(rename((dir / "d").c_str(), (dir / "d.old").c_str()), 0);
	// The path "d/sub/file" is gone after the rename, so this succeeds only through the directory
	// that the copy holds. Such an entry can be examined and removed, but not renamed.
	EXPECT_TRUE(copy.IsFile());
	EXPECT_EQ(copy.Rename("renamed"), B_UNSUPPORTED);
	EXPECT_EQ(copy.Remove(), B_OK);
	struct stat info;
	EXPECT_EQ(lstat((dir / "d.old/sub/file").c_str(), &info), -1);
}

TEST(SymLink, HoldsTheLinkItselfAndReadsItsContent)
{
	TempDir dir;
	BDirectory directory(dir.Path().c_str());
	ASSERT_EQ(symlink("some/where", (dir / "link").c_str()), 0);
	std::ofstream(dir / "file") << "x";
	BSymLink link(&directory, "link");
	ASSERT_EQ(link.InitCheck(), B_OK);
	char content[16];
	// "some/where" has 10 characters and the count leaves out the zero, so a buffer of 10 is one
	// byte short and is refused rather than cut.
	EXPECT_EQ(link.ReadLink(content, sizeof(content)), 10);
	EXPECT_STREQ(content, "some/where");
	EXPECT_EQ(link.ReadLink(content, 10), B_NAME_TOO_LONG) << "no room for the zero";

	// The name taken by another link: the one held still reads its own.
	ASSERT_EQ(symlink("/elsewhere", (dir / "new").c_str()), 0);
	ASSERT_EQ(rename((dir / "new").c_str(), (dir / "link").c_str()), 0);
	// Both targets are 10 characters long, so the count cannot tell the links apart; the text has
	// to be compared too.
	EXPECT_EQ(link.ReadLink(content, sizeof(content)), 10);
	EXPECT_STREQ(content, "some/where");
	EXPECT_EQ(BSymLink(&directory, "link").ReadLink(content, sizeof(content)), 10);
	EXPECT_STREQ(content, "/elsewhere");

	// An existing node that is no link gives a type error, distinct from a missing name.
	EXPECT_EQ(BSymLink(&directory, "file").InitCheck(), B_BAD_TYPE);
	EXPECT_EQ(BSymLink(&directory, "missing").InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BSymLink(nullptr, "link").InitCheck(), B_BAD_VALUE);
}

TEST(Directory, MakesLinksWhereItMayWriteButNotRead)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run a child as another user (root reads every directory)";
	TempDir dir;
	// The child must be able to pass through the scratch directory to reach the box once it is no
	// longer root.
	ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
	std::string box = dir / "box";
	// Write and search permission without read: names can be created inside, but the directory
	// cannot be listed or opened for reading.
	ASSERT_EQ(mkdir(box.c_str(), 0300), 0);
	ASSERT_EQ(chown(box.c_str(), 65534, 65534), 0);
	// The user is changed in a child because the test process has to stay root.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// The group goes first: after setuid() the process would no longer have the right to
		// change it.
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(2);
		BDirectory directory(box.c_str());
		// _exit() keeps the child from returning into the test runner and from running the
		// parent's destructors. Status 1 means the link failed, 2 that the user could not be
		// changed.
		_exit(directory.CreateSymLink("link", "/content", nullptr) == B_OK ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	struct stat info;
	EXPECT_EQ(lstat((box + "/link").c_str(), &info), 0);
}

// Owner and group come apart (a save by root hands the file back to its
// owner by them), and an entry tells those of a symbolic link itself.
TEST(Node, OwnerAndGroupOfNodesAndEntries)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give a file and a link owners of their own";
	TempDir dir;
	std::string file = dir / "file";
	std::string link = dir / "link";
	std::ofstream(file) << "x";
	ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
	// Four different numbers, so that owner mixed up with group, or link with target, shows in the
	// result. lchown() changes the link itself, where chown() would follow it.
	ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
	ASSERT_EQ(lchown(link.c_str(), 4323, 4324), 0);

	uid_t owner = 0;
	gid_t group = 0;
	BFile node(file.c_str(), B_READ_ONLY);
	ASSERT_EQ(node.GetOwner(&owner), B_OK);
	ASSERT_EQ(node.GetGroup(&group), B_OK);
	EXPECT_EQ(owner, 4321u);
	EXPECT_EQ(group, 4322u);
	BEntry entry(link.c_str());
	ASSERT_EQ(entry.GetOwner(&owner), B_OK);
	ASSERT_EQ(entry.GetGroup(&group), B_OK);
	EXPECT_EQ(owner, 4323u);
	EXPECT_EQ(group, 4324u);

	EXPECT_EQ(BNode().GetOwner(&owner), B_NO_INIT);
	EXPECT_EQ(entry.GetOwner(nullptr), B_BAD_VALUE);
	// A missing leaf passes InitCheck(), so the error appears only when the node is asked for.
	EXPECT_EQ(BEntry((dir / "missing").c_str()).GetGroup(&group), B_ENTRY_NOT_FOUND);
}

TEST(File, ModesCreateEraseAndFailIfExists)
{
	TempDir dir;
	std::string path = dir / "settings";
	EXPECT_EQ(BFile(path.c_str(), B_READ_ONLY).InitCheck(), B_ENTRY_NOT_FOUND);
	{
		BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
		ASSERT_EQ(file.InitCheck(), B_OK);
		EXPECT_EQ(file.Write("hello", 5), 5);
	}
	struct stat info;
	ASSERT_EQ(stat(path.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0600u) << "the settings hold shell commands";
	EXPECT_EQ(BFile(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS).InitCheck(),
		B_FILE_EXISTS);
	{
		BFile file(path.c_str(), B_READ_WRITE);
		// Opened without B_ERASE_FILE, the file keeps its 5 bytes. The seek moves to their end, so
		// one more byte makes the 6 checked below.
		ASSERT_EQ(file.Seek(0, SEEK_END), 5);
		EXPECT_EQ(file.Write("!", 1), 1);
	}
	off_t size = 0;
	EXPECT_EQ(BFile(path.c_str(), B_READ_ONLY).GetSize(&size), B_OK);
	EXPECT_EQ(size, 6);
	EXPECT_EQ(BFile(dir.Path().c_str(), B_READ_ONLY).InitCheck(), B_IS_A_DIRECTORY);
	// A pipe where the settings should be neither blocks nor counts as a file.
	ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	// Nothing ever opens the other end, so an open that waited for a writer would hang here.
	EXPECT_EQ(BFile((dir / "fifo").c_str(), B_READ_ONLY).InitCheck(), B_BAD_VALUE);
}

TEST(Entry, RenameReplacesOnlyWithClobber)
{
	TempDir dir;
	std::ofstream(dir / "new") << "new";
	std::ofstream(dir / "old") << "old";
	BEntry entry((dir / "new").c_str());
	// The new name is looked up in the entry's own directory. The refused attempt leaves both
	// files alone, which lets the same entry try again.
	EXPECT_EQ(entry.Rename("old", false), B_FILE_EXISTS);
	EXPECT_EQ(entry.Rename("old", true), B_OK);
	std::ifstream in(dir / "old");
	std::string content;
	in >> content;
	EXPECT_EQ(content, "new");
}

TEST(Status, ErrnoMapsToCodesAndTextsComeFromTheHost)
{
	struct Case {
		int error;
		status_t status;
	};
	// Each pair is checked in both directions. EDQUOT has no named code here and travels as an
	// offset from B_POSIX_ERROR_BASE, so it too comes back unchanged.
	const Case cases[] = {
		{ENOENT, B_ENTRY_NOT_FOUND}, {EEXIST, B_FILE_EXISTS}, {EACCES, B_PERMISSION_DENIED},
		{EPERM, B_NOT_ALLOWED}, {ENOSPC, B_DEVICE_FULL}, {ENOMEM, B_NO_MEMORY},
		{EINVAL, B_BAD_VALUE}, {EBUSY, B_BUSY}, {EROFS, B_READ_ONLY_DEVICE},
		{EDQUOT, B_POSIX_ERROR_BASE + EDQUOT},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(tw::status_from_errno(c.error), c.status) << c.error;
		EXPECT_EQ(tw::errno_from_status(c.status), c.error) << c.error;
		EXPECT_STREQ(strerror(c.status), strerrordesc_np(c.error)) << c.error;
	}
	EXPECT_STREQ(strerror(B_FILE_EXISTS), "File exists");
	// A plain errno value is accepted beside the status codes, and an unknown number is printed in
	// decimal: 0x7ffff0 is 8388592.
	EXPECT_STREQ(strerror(ENOENT), "No such file or directory");
	EXPECT_STREQ(strerror(B_NO_INIT), "Not initialized");
	EXPECT_STREQ(strerror(0x7ffff0), "Unknown error 8388592");
}

TEST(FindDirectory, SettingsFollowXdgConfigHome)
{
	TempDir dir;
	// The scratch directory stands in as home, so the defaults below resolve inside it and the
	// real settings are not touched.
	setenv("HOME", dir.Path().c_str(), 1);
	BPath path;
	setenv("XDG_CONFIG_HOME", "/custom/config", 1);
	ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path), B_OK);
	EXPECT_STREQ(path.Path(), "/custom/config");
	// A relative value does not count.
	setenv("XDG_CONFIG_HOME", "relative", 1);
	ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path), B_OK);
	EXPECT_EQ(std::string(path.Path()), dir / ".config");
	unsetenv("XDG_CONFIG_HOME");
	// The last argument asks for the directory to be created. Neither ".config" nor "boot" exists
	// yet, so the missing parent is made as well.
	ASSERT_EQ(find_directory(B_USER_BOOT_DIRECTORY, &path, true), B_OK);
	EXPECT_EQ(std::string(path.Path()), dir / ".config/boot");
	struct stat info;
	ASSERT_EQ(stat(path.Path(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0700u);
	// A value inherited from the session would move the trash away from the default under HOME.
	unsetenv("XDG_DATA_HOME");
	ASSERT_EQ(find_directory(B_TRASH_DIRECTORY, &path), B_OK);
	EXPECT_EQ(std::string(path.Path()), dir / ".local/share/Trash/files");
}
