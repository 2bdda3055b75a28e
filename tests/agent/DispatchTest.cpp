// The agent's dispatch of mount, unmount and settings notifications, each
// message handed to the real MessageReceived of a running agent whose mount
// watch reads a fixture mount table: what it printed, which links exist after
// it, and which launch commands ran.
#include "TW_app.h"
#include "TW_settings.h"

#include "AgentRun.h"
#include "TempDir.h"
#include "VolumeFixtures.h"
#include "VolumeTable.h"

#include <AppDefs.h>
#include <NodeMonitor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <stdlib.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

int32 dev_of(const std::string& path)
{
	struct stat info;
	EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
	return tw::volume_dev(info.st_dev);
}

BMessage node_message(int32 opcode, const char* deviceField = nullptr, int32 dev = -1)
{
	BMessage message(B_NODE_MONITOR);
	message.AddInt32("opcode", opcode);
	if (deviceField != nullptr)
		message.AddInt32(deviceField, dev);
	return message;
}

BMessage entry_message(int32 opcode, const char* name)
{
	BMessage message(B_NODE_MONITOR);
	message.AddInt32("opcode", opcode);
	message.AddString("name", name);
	return message;
}

struct Rule {
	const char* vol;
	std::string target;
	std::string link;
	std::string launch;
};

} // namespace

// Two volumes: "Camera", a directory of the scratch directory's filesystem
// (mounted when the agent starts, so linked by its ready sequence), and
// "proc", the proc filesystem under another type. Each case names the mount
// table when the agent starts and when its message arrives.
TEST(AgentDispatch, EachNotificationDoesItsOneThing)
{
	TempDir dir;
	auto at = [&](const char* leaf) { return dir / leaf; };
	ASSERT_EQ(mkdir(at("Camera").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(at("config").c_str(), 0755), 0);
	const int32 camera = dev_of(at("Camera"));
	const int32 proc = dev_of("/proc");
	ASSERT_NE(camera, proc);
	// The lines name the devices as major:minor, which is what the table
	// keys its volumes by.
	auto line = [](int id, int32 dev, const std::string& point, const char* source) {
		return std::to_string(id) + " 1 " + std::to_string(major(dev)) + ":"
			+ std::to_string(minor(dev)) + " / " + point + " rw,relatime - ext4 " + source
			+ " rw\n";
	};
	const std::string cameraLine = line(30, camera, at("Camera"), "/dev/sdz1");
	const std::string procLine = line(31, proc, "/proc", "/dev/sdz2");
	std::ofstream(at("camera.mountinfo")) << cameraLine;
	std::ofstream(at("both.mountinfo")) << cameraLine << procLine;
	std::ofstream(at("none.mountinfo")) << "";

	setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
	auto write_rules = [&](const std::vector<Rule>& rules) {
		BMessage settings;
		for (const Rule& rule : rules) {
			settings.AddString("vol", rule.vol);
			settings.AddString("target", rule.target.c_str());
			settings.AddString("link", rule.link.c_str());
			settings.AddString("launch", rule.launch.c_str());
			settings.AddBool("active", true);
		}
		ASSERT_EQ(SaveSettings(settings), B_OK);
	};
	const std::vector<Rule> rules = {
		{"Camera", "/etc/tw-cam", at("cam"), "touch '" + at("cam-ran") + "'"},
		{"proc", "/etc/tw-proc", at("proc"), "touch '" + at("proc-ran") + "'"},
	};
	// The same rules after an edit: Camera's link has moved.
	const std::vector<Rule> edited = {
		{"Camera", "/etc/tw-cam", at("cam2"), ""},
		{"proc", "/etc/tw-proc", at("proc"), ""},
	};
	const std::string linkCam = "SYMLINK:\nfrom '" + at("cam") + "'\nto '/etc/tw-cam'\n";
	const std::string linkCam2 = "SYMLINK:\nfrom '" + at("cam2") + "'\nto '/etc/tw-cam'\n";
	const std::string linkProc = "SYMLINK:\nfrom '" + at("proc") + "'\nto '/etc/tw-proc'\n";
	const std::string removeCam = "SYMLINK REMOVED at '" + at("cam") + "'\nBEntry path: "
		+ at("cam") + "\n";
	// A reload takes away the links this run made, by the rules it made them
	// for, and makes those of the rules now in the file.
	const std::string reload = "volume: Camera\n" + removeCam + linkCam2;

	struct Case {
		const char* what;
		const char* now; // the table when the message arrives
		BMessage message;
		bool editFirst;
		std::string output;
		std::vector<const char*> links;
		std::vector<const char*> ran;
	};
	BMessage otherWhat('abcd');
	otherWhat.AddInt32("opcode", B_DEVICE_MOUNTED);
	otherWhat.AddInt32("new device", proc);
	BMessage noOpcode(B_NODE_MONITOR);
	noOpcode.AddInt32("new device", proc);
	const Case cases[] = {
		{"a volume mounted", "both", node_message(B_DEVICE_MOUNTED, "new device", proc), false,
			linkProc, {"cam", "proc"}, {"proc-ran"}},
		{"a device the table does not have", "both",
			node_message(B_DEVICE_MOUNTED, "new device", 77777), false, "", {"cam"}, {}},
		{"a mount without its device", "both", node_message(B_DEVICE_MOUNTED, "device", proc), false,
			"", {"cam"}, {}},
		{"a linked volume unmounted", "none", node_message(B_DEVICE_UNMOUNTED, "device", camera),
			false, removeCam, {}, {}},
		{"a volume this run did not link unmounted", "camera",
			node_message(B_DEVICE_UNMOUNTED, "device", proc), false, "", {"cam"}, {}},
		{"the settings file changed", "camera", node_message(B_STAT_CHANGED), true, reload, {"cam2"}, {}},
		{"the settings file created", "camera", entry_message(B_ENTRY_CREATED, kSettingsName), true,
			reload, {"cam2"}, {}},
		{"the settings file replaced by a rename", "camera", entry_message(B_ENTRY_MOVED, kSettingsName),
			true, reload, {"cam2"}, {}},
		{"another file created beside it", "camera", entry_message(B_ENTRY_CREATED, "other"), true, "",
			{"cam"}, {}},
		{"another message", "both", otherWhat, false, "", {"cam"}, {}},
		{"no opcode", "both", noOpcode, false, "", {"cam"}, {}},
	};

	// The agent's own start-up makes its mount watch's table over this
	// file, publishes it, and answers next_dev and fs_stat_dev from it.
	FixtureVolumes volumes(at("system.mountinfo"));
	auto mounted = [&](const char* table) {
		EXPECT_EQ(volumes.Show(at((std::string(table) + ".mountinfo").c_str())), B_OK) << table;
	};
	for (const Case& c : cases) {
		// Each agent manages the links: the one before let the lock go as
		// it ended.
		for (const char* leaf : {"cam", "cam2", "proc", "cam-ran", "proc-ran"})
			unlink(at(leaf).c_str());
		write_rules(rules);
		mounted("camera");
		Agent agent([&](Agent& self) {
			mounted(c.now);
			if (c.editFirst)
				write_rules(edited);
			BMessage message(c.message);
			self.MessageReceived(&message);
		});
		agent.Run();
		EXPECT_EQ(agent.output, c.output) << c.what;
		for (const char* leaf : {"cam", "cam2", "proc"}) {
			bool expected = std::find(c.links.begin(), c.links.end(), std::string_view(leaf))
				!= c.links.end();
			struct stat info;
			bool linked = lstat(at(leaf).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
			EXPECT_EQ(linked, expected) << c.what << ": link " << leaf;
		}
		// Launch commands run for a mount message only, never at start or
		// on a reload.
		for (const char* leaf : {"cam-ran", "proc-ran"}) {
			bool expected = std::find(c.ran.begin(), c.ran.end(), std::string_view(leaf))
				!= c.ran.end();
			EXPECT_EQ(access(at(leaf).c_str(), F_OK) == 0, expected) << c.what << ": " << leaf;
		}
	}
}
