// Paths, entries, links and status codes on a real scratch directory.
#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <FindDirectory.h>
#include <Path.h>

#include "Status.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
	BPath root("/");
	BPath parent;
	EXPECT_EQ(root.GetParent(&parent), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BPath("").InitCheck(), B_BAD_VALUE);
	EXPECT_STREQ(BPath("/etc", "Halvorn.Tarnwick").Path(), "/etc/Halvorn.Tarnwick");
	EXPECT_EQ(BPath().Path(), nullptr);
}

TEST(Entry, SetToNeedsOnlyTheParentDirectory)
{
	TempDir dir;
	EXPECT_EQ(BEntry((dir / "missing").c_str()).InitCheck(), B_OK);
	EXPECT_FALSE(BEntry((dir / "missing").c_str()).Exists());
	EXPECT_EQ(BEntry((dir / "no/such").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BEntry("").InitCheck(), B_BAD_VALUE);
	std::ofstream(dir / "file") << "x";
	EXPECT_EQ(BEntry((dir / "file/below").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);

	BEntry unset;
	BPath path;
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
	ASSERT_GT(readlink((dir / "link").c_str(), content, sizeof(content) - 1), 0);
	EXPECT_STREQ(content, "relative/../not there");

	EXPECT_EQ(directory.CreateSymLink("link", "/other", nullptr), B_FILE_EXISTS);
	std::ofstream(dir / "file") << "keep";
	EXPECT_EQ(directory.CreateSymLink("file", "/other", nullptr), B_FILE_EXISTS);

	BEntry link((dir / "link").c_str());
	EXPECT_TRUE(link.IsSymLink());
	EXPECT_TRUE(BEntry((dir / "link").c_str(), true).InitCheck() == B_OK);
	EXPECT_FALSE(BEntry((dir / "file").c_str()).IsSymLink());
	EXPECT_EQ(link.Remove(), B_OK);
	EXPECT_FALSE(link.Exists());
	EXPECT_EQ(link.Remove(), B_ENTRY_NOT_FOUND);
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
		ASSERT_EQ(file.Seek(0, SEEK_END), 5);
		EXPECT_EQ(file.Write("!", 1), 1);
	}
	off_t size = 0;
	EXPECT_EQ(BFile(path.c_str(), B_READ_ONLY).GetSize(&size), B_OK);
	EXPECT_EQ(size, 6);
	EXPECT_EQ(BFile(dir.Path().c_str(), B_READ_ONLY).InitCheck(), B_IS_A_DIRECTORY);
	// A pipe where the settings should be neither blocks nor counts as a file.
	ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	EXPECT_EQ(BFile((dir / "fifo").c_str(), B_READ_ONLY).InitCheck(), B_BAD_VALUE);
}

TEST(Entry, RenameReplacesOnlyWithClobber)
{
	TempDir dir;
	std::ofstream(dir / "new") << "new";
	std::ofstream(dir / "old") << "old";
	BEntry entry((dir / "new").c_str());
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
	EXPECT_STREQ(strerror(ENOENT), "No such file or directory");
	EXPECT_STREQ(strerror(B_NO_INIT), "Not initialized");
	EXPECT_STREQ(strerror(0x7ffff0), "Unknown error 8388592");
}

TEST(FindDirectory, SettingsFollowXdgConfigHome)
{
	TempDir dir;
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
	ASSERT_EQ(find_directory(B_USER_BOOT_DIRECTORY, &path, true), B_OK);
	EXPECT_EQ(std::string(path.Path()), dir / ".config/boot");
	struct stat info;
	ASSERT_EQ(stat(path.Path(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0700u);
	unsetenv("XDG_DATA_HOME");
	ASSERT_EQ(find_directory(B_TRASH_DIRECTORY, &path), B_OK);
	EXPECT_EQ(std::string(path.Path()), dir / ".local/share/Trash/files");
}
