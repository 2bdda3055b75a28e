// The settings store on a scratch settings directory: what the reader refuses
// and how that leaves the message, and where a save writes when the settings
// file is a symbolic link; what a reader of the agent's state file makes of
// the file as a writer may leave it.
#include "TW_settings.h"
#include "TW_state.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

class SettingsTest : public testing::Test {
protected:
	void SetUp() override { setenv("XDG_CONFIG_HOME", fDir.Path().c_str(), 1); }

	std::string Settings() { return fDir / "Halvorn.Tarnwick"; }

	static BMessage OneRule(const char* volume)
	{
		BMessage settings;
		settings.AddString("vol", volume);
		settings.AddString("target", "/t");
		settings.AddString("link", "/l");
		settings.AddString("launch", "");
		settings.AddBool("active", true);
		return settings;
	}

	static std::string VolumeOf(const BMessage& settings)
	{
		const char* volume = "";
		settings.FindString("vol", &volume);
		return volume;
	}

	TempDir fDir;
};

} // namespace

TEST_F(SettingsTest, WhatIsNoReadableFileLeavesTheRulesHeld)
{
	struct Case {
		const char* what;
		std::function<bool(const std::string&)> make;
		status_t expected;
	};
	const Case cases[] = {
		{"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
			B_IS_A_DIRECTORY},
		// Opened without blocking: no writer ever comes.
		{"a pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
			B_BAD_VALUE},
		{"a device giving zeros without end",
			[](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; },
			B_BAD_VALUE},
		// Sparse: no disk space, and refused before a byte of it is read.
		{"a file above the limit",
			[](const std::string& p) {
				std::ofstream(p) << "TWMF";
				return truncate(p.c_str(), kMaxSettingsSize + 1) == 0;
			},
			B_FILE_TOO_LARGE},
		{"a dangling link", [](const std::string& p) { return symlink("nothing", p.c_str()) == 0; },
			B_ENTRY_NOT_FOUND},
	};
	for (const Case& c : cases) {
		unlink(Settings().c_str());
		rmdir(Settings().c_str());
		if (!c.make(Settings())) {
			// Only root makes device nodes.
			EXPECT_NE(geteuid(), 0u) << "cannot make " << c.what;
			printf("not tried without root: %s\n", c.what);
			continue;
		}
		BMessage held = OneRule("held");
		BFile file;
		EXPECT_EQ(LoadSettings(&held, &file), c.expected) << c.what;
		EXPECT_EQ(VolumeOf(held), "held") << c.what << ": the rules held were replaced";
		EXPECT_NE(file.InitCheck(), B_OK) << c.what << ": handed back as opened";
	}
}

TEST_F(SettingsTest, LoadTellsACleanReadFromADamagedOne)
{
	ASSERT_EQ(SaveSettings(OneRule("clean")), B_OK);
	BMessage settings;
	EXPECT_EQ(LoadSettings(&settings), B_OK);
	EXPECT_EQ(VolumeOf(settings), "clean");

	// Cut inside the "active" field: the fields before it stay.
	struct stat info;
	ASSERT_EQ(stat(Settings().c_str(), &info), 0);
	ASSERT_EQ(truncate(Settings().c_str(), info.st_size - 1), 0);
	EXPECT_EQ(LoadSettings(&settings), B_BAD_DATA);
	EXPECT_EQ(VolumeOf(settings), "clean");
	EXPECT_FALSE(settings.HasName("active"));

	// Not a settings file at all: nothing of it is taken.
	std::ofstream(Settings()) << "#!/bin/sh\nexit 0\n";
	EXPECT_EQ(LoadSettings(&settings), B_BAD_DATA);
	EXPECT_TRUE(settings.IsEmpty());
}

TEST_F(SettingsTest, SaveThroughALinkWritesWhatItNamesAndKeepsTheLink)
{
	TempDir dots;
	struct Case {
		const char* what;
		std::string target;  // what the settings link names
		std::function<void()> prepare;
		status_t expected;
	};
	const std::string file = dots / "rules";
	const Case cases[] = {
		{"a file", file, [&] { std::ofstream(file) << "old"; }, B_OK},
		{"no file yet", file, [&] { unlink(file.c_str()); }, B_OK},
		{"a directory", dots / "dir", [&] { mkdir((dots / "dir").c_str(), 0700); },
			B_IS_A_DIRECTORY},
		{"a pipe", dots / "fifo", [&] { mkfifo((dots / "fifo").c_str(), 0600); }, B_BAD_VALUE},
		{"a missing directory", dots / "missing/rules", [] {}, B_ENTRY_NOT_FOUND},
	};
	for (const Case& c : cases) {
		c.prepare();
		unlink(Settings().c_str());
		ASSERT_EQ(symlink(c.target.c_str(), Settings().c_str()), 0);
		struct stat before = {};
		lstat(c.target.c_str(), &before);

		EXPECT_EQ(SaveSettings(OneRule(c.what)), c.expected) << c.what;
		struct stat link;
		ASSERT_EQ(lstat(Settings().c_str(), &link), 0);
		EXPECT_TRUE(S_ISLNK(link.st_mode)) << c.what << ": the link was replaced";
		struct stat after = {};
		lstat(c.target.c_str(), &after);
		if (c.expected == B_OK) {
			EXPECT_TRUE(S_ISREG(after.st_mode)) << c.what;
			BMessage settings;
			EXPECT_EQ(LoadSettings(&settings), B_OK) << c.what;
			EXPECT_EQ(VolumeOf(settings), c.what);
		} else {
			EXPECT_EQ(after.st_mode, before.st_mode) << c.what << ": the node was replaced";
			EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
		}
	}
	// The lock stays in the settings directory; the dotfiles folder holds
	// only what the cases put there.
	EXPECT_EQ(access((fDir / "Halvorn.Tarnwick.lock").c_str(), F_OK), 0);
	EXPECT_NE(access((dots / "Halvorn.Tarnwick.lock").c_str(), F_OK), 0);
}

TEST_F(SettingsTest, SaveRemovesOnlyTheTemporariesThatKilledSavesLeft)
{
	const char* stale[] = {".Halvorn.Tarnwick.12345.0.tmp", ".Halvorn.Tarnwick.7.99.tmp"};
	const char* kept[] = {".Halvorn.Tarnwick.tmp", ".Halvorn.Tarnwick.12.x.tmp",
		".Halvorn.Tarnwick.12.0.tmp.orig", "Halvorn.Tarnwick.12.0.tmp",
		".Other.12.0.tmp"};
	for (const char* name : stale)
		std::ofstream(fDir / name) << "rules";
	for (const char* name : kept)
		std::ofstream(fDir / name) << "mine";
	// A directory of that name is not a temporary file of ours.
	ASSERT_EQ(mkdir((fDir / ".Halvorn.Tarnwick.1.1.tmp").c_str(), 0700), 0);

	ASSERT_EQ(SaveSettings(OneRule("saved")), B_OK);
	for (const char* name : stale)
		EXPECT_NE(access((fDir / name).c_str(), F_OK), 0) << name << " was left";
	for (const char* name : kept)
		EXPECT_EQ(access((fDir / name).c_str(), F_OK), 0) << name << " was removed";
	EXPECT_EQ(access((fDir / ".Halvorn.Tarnwick.1.1.tmp").c_str(), F_OK), 0);
}

TEST_F(SettingsTest, SaveRefusesWhatNoReaderWouldReadAndChangesNothing)
{
	ASSERT_EQ(SaveSettings(OneRule("Before")), B_OK);
	std::string before;
	std::getline(std::ifstream(Settings(), std::ios::binary), before, '\0');

	// Just over the limit, and just under it: the launch command alone.
	const size_t overhead = 4096;
	struct Case {
		size_t launch;
		status_t expected;
	} cases[] = {
		{static_cast<size_t>(kMaxSettingsSize) + 1, B_FILE_TOO_LARGE},
		{static_cast<size_t>(kMaxSettingsSize) - overhead, B_OK},
	};
	for (const Case& c : cases) {
		BMessage settings = OneRule("After");
		settings.RemoveName("launch");
		settings.AddString("launch", std::string(c.launch, 'x').c_str());
		EXPECT_EQ(SaveSettings(settings), c.expected) << c.launch;
		BMessage read;
		status_t status = LoadSettings(&read);
		EXPECT_EQ(status, B_OK) << c.launch << ": a file the writer left is refused by the reader";
		if (c.expected == B_OK) {
			EXPECT_EQ(VolumeOf(read), "After");
			// The next case starts from the rules as they were.
			ASSERT_EQ(SaveSettings(OneRule("Before")), B_OK);
			continue;
		}
		EXPECT_EQ(VolumeOf(read), "Before") << "a refused save changed the file";
		std::string after;
		std::getline(std::ifstream(Settings(), std::ios::binary), after, '\0');
		EXPECT_EQ(after, before);
		// No temporary file is left either.
		for (const auto& entry : std::filesystem::directory_iterator(fDir.Path()))
			EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
	}
}

TEST_F(SettingsTest, StateReaderTellsAFileNotYetWrittenFromADamagedOne)
{
	BMessage held(kStateCode);
	held.AddString("vol", "Photos");
	BMallocIO whole;
	ASSERT_EQ(held.Flatten(&whole), B_OK);
	std::string state = fDir / "Halvorn.Tarnwick.state";
	struct Case {
		const char* what;
		std::string contents;
		status_t expected;
	};
	const Case cases[] = {
		// Made by the agent, which writes it once it holds the lock.
		{"an empty file", "", B_ENTRY_NOT_FOUND},
		{"a state cut short", std::string(static_cast<const char*>(whole.Buffer()), 10),
			B_BAD_DATA},
		{"a whole state",
			std::string(static_cast<const char*>(whole.Buffer()), whole.BufferLength()), B_OK},
	};
	for (const Case& c : cases) {
		std::ofstream(state, std::ios::binary | std::ios::trunc) << c.contents;
		BMessage read;
		EXPECT_EQ(LoadState(&read), c.expected) << c.what;
	}
	unlink(state.c_str());
	BMessage read;
	EXPECT_EQ(LoadState(&read), B_ENTRY_NOT_FOUND) << "no file";
}
