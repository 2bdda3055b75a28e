// A made link is found and removed only where it was made, and only while it
// is still the link made, on a real scratch directory.
#include <Directory.h>
#include <MadeLink.h>
#include <Message.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fstream>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

ino_t inode_of(const std::string& path)
{
	struct stat info;
	return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string content_of(const std::string& path)
{
	char buffer[256];
	ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
	if (length >= 0)
		return std::string(buffer, static_cast<size_t>(length));
	std::ifstream file(path);
	if (!file)
		return "(nothing)";
	return "file:" + std::string((std::istreambuf_iterator<char>(file)), {});
}

// Makes the link "link" with content "/etc/tw-t" in dir/d, by the path given.
void make(const std::string& path, BMadeLink* made)
{
	BDirectory directory(path.c_str());
	ASSERT_EQ(directory.InitCheck(), B_OK) << path;
	ASSERT_EQ(made->Create(&directory, "link", "/etc/tw-t"), B_OK) << path;
}

} // namespace

TEST(MadeLink, CreateNeverReplacesAndRecordsTheRealDirectory)
{
	TempDir dir;
	ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
	ASSERT_EQ(symlink("real", (dir / "via").c_str()), 0);
	BMadeLink made;
	make(dir / "via", &made);
	EXPECT_EQ(made.Directory(), (dir / "real").c_str());
	EXPECT_EQ(made.Leaf(), "link");
	EXPECT_EQ(made.Content(), "/etc/tw-t");
	EXPECT_EQ(content_of(dir / "real/link"), "/etc/tw-t");
	EXPECT_TRUE(made.Stands());

	BDirectory directory((dir / "real").c_str());
	BMadeLink again;
	EXPECT_EQ(again.Create(&directory, "link", "/elsewhere"), B_FILE_EXISTS);
	EXPECT_FALSE(again.Stands());
	EXPECT_EQ(again.Remove(), B_NOT_A_DIRECTORY);
	for (const char* leaf : {"", "a/b"})
		EXPECT_EQ(again.Create(&directory, leaf, "/x"), B_BAD_VALUE) << leaf;
	EXPECT_EQ(content_of(dir / "real/link"), "/etc/tw-t");

	EXPECT_EQ(made.Remove(), B_OK);
	EXPECT_EQ(content_of(dir / "real/link"), "(nothing)");
	EXPECT_FALSE(made.Stands());
	EXPECT_EQ(made.Remove(), B_ENTRY_NOT_FOUND);
}

TEST(MadeLink, RemovedOnlyWhileItIsTheLinkMadeInTheDirectoryMadeIn)
{
	// What is done between making the link in dir/d and removing it; what
	// the removal says and what stands at dir/d/link (or where noted) after.
	struct Case {
		const char* name;
		std::function<void(const std::string& dir)> change;
		status_t removal;
		const char* at;
		const char* after;
	};
	auto run = [](const std::string& command) { ASSERT_EQ(system(command.c_str()), 0) << command; };
	const Case cases[] = {
		{"untouched", [](const std::string&) {}, B_OK, "d/link", "(nothing)"},
		{"deleted", [&](const std::string& dir) { run("rm " + dir + "/d/link"); },
			B_ENTRY_NOT_FOUND, "d/link", "(nothing)"},
		// The freed inode number goes to the user's new link on most
		// filesystems; its handle is its own.
		{"deleted and made again with the same content",
			[&](const std::string& dir) {
				ino_t old = inode_of(dir + "/d/link");
				run("rm " + dir + "/d/link && ln -s /etc/tw-t " + dir + "/d/link");
				RecordProperty("inode reused", inode_of(dir + "/d/link") == old ? "yes" : "no");
			},
			B_ENTRY_NOT_FOUND, "d/link", "/etc/tw-t"},
		{"renamed over by a link of the same content",
			[&](const std::string& dir) {
				run("ln -s /etc/tw-t " + dir + "/new && mv -T " + dir + "/new " + dir + "/d/link");
			},
			B_ENTRY_NOT_FOUND, "d/link", "/etc/tw-t"},
		{"another content",
			[&](const std::string& dir) {
				run("rm " + dir + "/d/link && ln -s /etc/tw-t/ " + dir + "/d/link");
			},
			B_ENTRY_NOT_FOUND, "d/link", "/etc/tw-t/"},
		{"a file in its place",
			[&](const std::string& dir) { run("echo mine >" + dir + "/f && mv -T " + dir + "/f "
				+ dir + "/d/link"); },
			B_ENTRY_NOT_FOUND, "d/link", "file:mine\n"},
		// The directory is found again wherever its path leads now, and only
		// there.
		{"directory renamed, a link to it at its old name",
			[&](const std::string& dir) { run("mv " + dir + "/d " + dir + "/moved && ln -s moved "
				+ dir + "/d"); },
			B_OK, "moved/link", "(nothing)"},
		{"directory swapped for a link to another one",
			[&](const std::string& dir) {
				run("mkdir " + dir + "/other && ln -s /etc/tw-t " + dir + "/other/link && mv "
					+ dir + "/d " + dir + "/d.old && ln -s other " + dir + "/d");
			},
			B_NOT_A_DIRECTORY, "other/link", "/etc/tw-t"},
		{"directory renamed, a new one in its place holding the link",
			[&](const std::string& dir) {
				run("mv " + dir + "/d " + dir + "/d.old && mkdir " + dir + "/d && mv " + dir
					+ "/d.old/link " + dir + "/d/link");
			},
			B_NOT_A_DIRECTORY, "d/link", "/etc/tw-t"},
	};
	for (const Case& c : cases) {
		TempDir dir;
		ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
		BMadeLink made;
		make(dir / "d", &made);
		c.change(dir.Path());
		EXPECT_EQ(made.Stands(), c.removal == B_OK) << c.name;
		EXPECT_EQ(made.Remove(), c.removal) << c.name;
		EXPECT_EQ(content_of(dir / c.at), c.after) << c.name;
	}
}

TEST(MadeLink, ArchivedRecordFindsTheSameLink)
{
	TempDir dir;
	ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
	BMadeLink made;
	make(dir / "d", &made);
	// Two records in one message, as the agent keeps them.
	BMessage records;
	BMadeLink().Archive(&records);
	ASSERT_EQ(made.Archive(&records), B_OK);

	BMadeLink read;
	ASSERT_EQ(read.Unarchive(&records, 1), B_OK);
	EXPECT_TRUE(read.Stands());
	EXPECT_EQ(read.Directory(), made.Directory());
	EXPECT_EQ(BMadeLink().Unarchive(&records, 2), B_BAD_VALUE);

	// A record without the handle, as from a filesystem that gives none: the
	// times tell, to the nanosecond.
	auto changed = [&](const char* name, const void* value, ssize_t size, type_code type) {
		BMessage one;
		made.Archive(&one);
		one.RemoveData(name);
		one.AddData(name, type, value, size);
		BMadeLink record;
		EXPECT_EQ(record.Unarchive(&one, 0), B_OK) << name;
		return record;
	};
	BMadeLink noHandle = changed("handle", "", 0, B_RAW_TYPE);
	EXPECT_TRUE(noHandle.Stands());
	BMessage fields;
	made.Archive(&fields);
	const void* data;
	ssize_t size;
	ASSERT_EQ(fields.FindData("btime", B_INT64_TYPE, 0, &data, &size), B_OK);
	int64 birth;
	memcpy(&birth, data, sizeof(birth));
	if (birth >= 0) {
		// The birth time of a link made a nanosecond later: another link.
		BMessage one;
		made.Archive(&one);
		one.RemoveData("handle");
		one.AddData("handle", B_RAW_TYPE, "", 0);
		one.RemoveData("btime");
		int64 later = birth + 1;
		one.AddData("btime", B_INT64_TYPE, &later, sizeof(later));
		BMadeLink other;
		ASSERT_EQ(other.Unarchive(&one, 0), B_OK);
		EXPECT_FALSE(other.Stands());
	}

	// A name read from a file never leads out of the directory.
	for (const char* leaf : {"", "..", "../d/link", "/etc/passwd"}) {
		BMadeLink record = BMadeLink();
		BMessage one;
		made.Archive(&one);
		one.RemoveData("leaf");
		one.AddString("leaf", leaf);
		EXPECT_EQ(record.Unarchive(&one, 0), B_BAD_VALUE) << leaf;
	}
	EXPECT_EQ(made.Remove(), B_OK);
}

namespace {

// Runs check in a child process in which openat2 fails with error, as on
// kernels before 5.6 (ENOSYS) and in sandboxes that refuse calls they do not
// know (ENOSYS or EPERM); the child's exit status is what check returned.
int without_openat2(int error, const std::function<int()>& check)
{
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0) {
		struct sock_filter filter[] = {
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
			BPF_STMT(BPF_RET | BPF_K,
				SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
			BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		};
		struct sock_fprog program = {sizeof(filter) / sizeof(filter[0]), filter};
		if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
			|| prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
			_exit(100);
		_exit(check());
	}
	int status;
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

} // namespace

TEST(MadeLink, RealPathReachedWithoutFollowingLinksWithOrWithoutOpenat2)
{
	// The link is made through dir/via, a link to dir/real that is removed
	// afterwards: only the real path leads to the directory then.
	struct Case {
		const char* name;
		const char* change;
		status_t removal;
	};
	const Case cases[] = {
		{"real path as it was", "", B_OK},
		{"real path now through a link", "mv real moved && ln -s moved real", B_NOT_A_DIRECTORY},
	};
	// 0: openat2 works; else the error it fails with.
	for (int refused : {0, ENOSYS, EPERM}) {
		for (const Case& c : cases) {
			TempDir dir;
			ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
			ASSERT_EQ(symlink("real", (dir / "via").c_str()), 0);
			BMadeLink made;
			make(dir / "via", &made);
			std::string command = "cd " + dir.Path() + " && rm via";
			if (c.change[0] != '\0')
				command += std::string(" && ") + c.change;
			ASSERT_EQ(system(command.c_str()), 0) << command;
			auto removal = [&] { return made.Remove() == c.removal ? 0 : 1; };
			EXPECT_EQ(refused == 0 ? removal() : without_openat2(refused, removal), 0)
				<< c.name << ", openat2 failing with " << refused;
			std::string left = c.removal == B_OK ? "(nothing)" : "/etc/tw-t";
			EXPECT_EQ(content_of(dir / "real/link"), left) << c.name;
		}
	}
}

TEST(MadeLink, RecordsTheRealDirectoryHoweverItWasOpened)
{
	// The path the directory is opened by, from the scratch directory, and
	// the directory the record must name: a path with no link on it is its
	// own real path; through "..", "." or a link, the path read back from
	// the descriptor.
	struct Case {
		const char* given;
		const char* real;
	};
	const Case cases[] = {
		{"real", "real"},
		{"real/sub", "real/sub"},
		{"real/sub/..", "real"},
		{"./real/sub", "real/sub"},
		{"via/sub", "real/sub"},
		{"real/sub/up", "real"},
	};
	for (int refused : {0, ENOSYS, EPERM}) {
		for (const Case& c : cases) {
			TempDir dir;
			ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
			ASSERT_EQ(mkdir((dir / "real/sub").c_str(), 0755), 0);
			ASSERT_EQ(symlink("real", (dir / "via").c_str()), 0);
			ASSERT_EQ(symlink("..", (dir / "real/sub/up").c_str()), 0);
			std::string given = dir / c.given;
			std::string real = dir / c.real;
			auto check = [&] {
				BMadeLink made;
				BDirectory directory(given.c_str());
				if (directory.InitCheck() != B_OK
					|| made.Create(&directory, "link", "/etc/tw-t") != B_OK)
					return 1;
				if (made.Directory() != real.c_str())
					return 2;
				return made.Remove() == B_OK ? 0 : 3;
			};
			EXPECT_EQ(refused == 0 ? check() : without_openat2(refused, check), 0)
				<< c.given << ", openat2 failing with " << refused;
			EXPECT_EQ(content_of(real + "/link"), "(nothing)") << c.given;
		}
	}
	// A directory that is not there, or not a directory, is said so either way.
	TempDir dir;
	ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
	std::ofstream((dir / "file").c_str()) << "x";
	EXPECT_EQ(BDirectory((dir / "missing").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_NE(BDirectory((dir / "file").c_str()).InitCheck(), B_OK);
	EXPECT_NE(BDirectory((dir / "file/x").c_str()).InitCheck(), B_OK);
}
