// Node monitoring on a real loop: one notification per completed change, and
// a file replaced by rename is seen through its directory.
#include <Directory.h>
#include <File.h>
#include <NodeMonitor.h>

#include "TempDir.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <stdio.h>
#include <unistd.h>

namespace {

int32 opcode_of(const BMessage& message)
{
	int32 opcode = -1;
	message.FindInt32("opcode", &opcode);
	return opcode;
}

// Runs the loop until it has been idle for a moment after the action.
void run_action(TestApp& app, std::function<void()> action)
{
	app.ready = [action](TestApp&) { action(); };
	app.RunFor(0.3);
}

} // namespace

TEST(NodeMonitor, OneRewriteIsOneStatChange)
{
	TempDir dir;
	std::string path = dir / "settings";
	std::ofstream(path) << "first";
	TestApp app;
	BFile file(path.c_str(), B_READ_ONLY);
	node_ref node;
	ASSERT_EQ(file.GetNodeRef(&node), B_OK);
	app.ready = [&](TestApp& self) {
		ASSERT_EQ(watch_node(&node, B_WATCH_STAT, &self), B_OK);
		// Emptied and written in several pieces, as an in-place save does.
		int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
		for (int i = 0; i < 5; i++)
			ASSERT_EQ(write(fd, "chunk", 5), 5);
		close(fd);
	};
	app.RunFor(0.3);
	ASSERT_EQ(app.messages.size(), 1u);
	EXPECT_EQ(app.messages[0].what, static_cast<uint32>(B_NODE_MONITOR));
	EXPECT_EQ(opcode_of(app.messages[0]), B_STAT_CHANGED);
}

// A file its writer keeps open and rewrites in place is never closed after a
// change: only a watch that asks for every write hears of it, once for the
// writes of one wake-up.
TEST(NodeMonitor, WritesToAFileKeptOpenReachOnlyAnInterimWatch)
{
	for (uint32 flags : {(uint32)B_WATCH_STAT, (uint32)(B_WATCH_STAT | B_WATCH_INTERIM_STAT)}) {
		bool interim = (flags & B_WATCH_INTERIM_STAT) != 0;
		SCOPED_TRACE(interim ? "with B_WATCH_INTERIM_STAT" : "B_WATCH_STAT alone");
		TempDir dir;
		std::string path = dir / "state";
		std::ofstream(path) << "first";
		int fd = open(path.c_str(), O_WRONLY);
		ASSERT_GE(fd, 0);
		TestApp app;
		BFile file(path.c_str(), B_READ_ONLY);
		node_ref node;
		ASSERT_EQ(file.GetNodeRef(&node), B_OK);
		app.ready = [&](TestApp& self) {
			ASSERT_EQ(watch_node(&node, flags, &self), B_OK);
			// As the agent writes its state: in place, cut to the new length.
			ASSERT_EQ(pwrite(fd, "second", 6, 0), 6);
			ASSERT_EQ(ftruncate(fd, 6), 0);
		};
		app.RunFor(0.3);
		ASSERT_EQ(app.messages.size(), interim ? 1u : 0u);
		if (interim)
			EXPECT_EQ(opcode_of(app.messages[0]), B_STAT_CHANGED);
		close(fd);
	}
}

TEST(NodeMonitor, ReplacedByRenameIsOneEntryMovedAndNoStaleStatChange)
{
	TempDir dir;
	std::string path = dir / "settings";
	std::ofstream(path) << "old";
	TestApp app;
	BFile file(path.c_str(), B_READ_ONLY);
	BDirectory directory(dir.Path().c_str());
	node_ref fileNode, directoryNode;
	ASSERT_EQ(file.GetNodeRef(&fileNode), B_OK);
	ASSERT_EQ(directory.GetNodeRef(&directoryNode), B_OK);
	file.Unset();
	run_action(app, [&] {
		ASSERT_EQ(watch_node(&fileNode, B_WATCH_STAT, &app), B_OK);
		ASSERT_EQ(watch_node(&directoryNode, B_WATCH_DIRECTORY, &app), B_OK);
		std::ofstream(dir / ".settings.tmp") << "new";
		ASSERT_EQ(rename((dir / ".settings.tmp").c_str(), path.c_str()), 0);
	});

	int moved = 0, stat = 0;
	for (const BMessage& message : app.messages) {
		const char* name = "";
		message.FindString("name", &name);
		if (opcode_of(message) == B_ENTRY_MOVED && std::string(name) == "settings")
			moved++;
		if (opcode_of(message) == B_STAT_CHANGED)
			stat++;
	}
	EXPECT_EQ(moved, 1);
	EXPECT_EQ(stat, 0) << "the replaced file's last change would re-apply the rules twice";
}

TEST(NodeMonitor, DirectoryReportsCreatedAndRemovedNames)
{
	TempDir dir;
	TestApp app;
	BDirectory directory(dir.Path().c_str());
	node_ref node;
	ASSERT_EQ(directory.GetNodeRef(&node), B_OK);
	run_action(app, [&] {
		ASSERT_EQ(watch_node(&node, B_WATCH_DIRECTORY, &app), B_OK);
		std::ofstream(dir / "appeared") << "x";
		unlink((dir / "appeared").c_str());
	});
	ASSERT_EQ(app.messages.size(), 2u);
	EXPECT_EQ(opcode_of(app.messages[0]), B_ENTRY_CREATED);
	EXPECT_EQ(opcode_of(app.messages[1]), B_ENTRY_REMOVED);
	const char* name = "";
	app.messages[0].FindString("name", &name);
	EXPECT_STREQ(name, "appeared");
}

TEST(NodeMonitor, WatchNeedsTheSameNodeAndARunningLoop)
{
	TempDir dir;
	std::string path = dir / "file";
	std::ofstream(path) << "x";
	node_ref node;
	// Kept open so that the replacement cannot reuse the inode number.
	BFile file(path.c_str(), B_READ_ONLY);
	ASSERT_EQ(file.GetNodeRef(&node), B_OK);
	TestApp app;
	std::ofstream(dir / "other") << "replaced";
	ASSERT_EQ(rename((dir / "other").c_str(), path.c_str()), 0);
	status_t status = B_OK;
	run_action(app, [&] { status = watch_node(&node, B_WATCH_STAT, &app); });
	EXPECT_EQ(status, B_ENTRY_NOT_FOUND);
	node_ref unset;
	EXPECT_EQ(watch_node(&unset, B_WATCH_STAT, &app), B_BAD_VALUE);
}
