// Which links the agent removes at an unmount: only the link it made, in the
// directory it made it in; one out of reach stays its own and is tried again;
// a user's own link at a rule's path survives; a relative target is checked
// from the link's directory.
#include "TW_app.h"
#include "TW_settings.h"

#include "AgentRun.h"
#include "AgentTestFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace agent_test;

namespace {

std::string link_content(const std::string& path)
{
	char content[256];
	ssize_t length = readlink(path.c_str(), content, sizeof(content));
	return length >= 0 ? std::string(content, static_cast<size_t>(length)) : "(no link)";
}

std::string file_content(const std::string& path)
{
	std::ifstream file(path);
	return std::string((std::istreambuf_iterator<char>(file)), {});
}

std::string no_link(const std::string& path)
{
	return "No link to REMOVE.\nBEntry path: " + path + "\n";
}

std::string removed(const std::string& path)
{
	return "SYMLINK REMOVED at '" + path + "'\nBEntry path: " + path + "\n";
}

} // namespace

TEST_F(AgentTest, RemovesOnlyTheLinkItMadeInTheDirectoryItMadeItIn)
{
	// Each case has a volume, a rule and a directory of its own; what the case
	// does to the link path between the mount and the unmount decides whether
	// the unmount may remove what stands there.
	struct Case {
		const char* name;
		std::function<void(const std::string& dir)> change;
		bool removes;
		// What must stand at the link path afterwards: a link's content, or
		// a file's with "file:" before it.
		const char* after;
	};
	auto put_link = [](const std::string& content, const std::string& at) {
		// Made beside and renamed over, so it cannot reuse the old link's inode.
		ASSERT_EQ(symlink(content.c_str(), (at + ".new").c_str()), 0);
		ASSERT_EQ(rename((at + ".new").c_str(), at.c_str()), 0);
	};
	const Case cases[] = {
		{"untouched", [](const std::string&) {}, true, "(no link)"},
		{"deleted", [](const std::string& dir) { unlink((dir + "/d/link").c_str()); }, false,
			"(no link)"},
		{"same content, another link",
			[&](const std::string& dir) { put_link("/etc/tw-t", dir + "/d/link"); }, false,
			"/etc/tw-t"},
		{"a file in its place",
			[](const std::string& dir) {
				std::ofstream(dir + "/file") << "mine";
				rename((dir + "/file").c_str(), (dir + "/d/link").c_str());
			},
			false, "file:mine"},
		{"directory swapped for a link to another one",
			[&](const std::string& dir) {
				mkdir((dir + "/other").c_str(), 0755);
				ASSERT_EQ(symlink("/etc/tw-t", (dir + "/other/link").c_str()), 0);
				std::ofstream(dir + "/other/file") << "mine";
				rename((dir + "/d").c_str(), (dir + "/d.old").c_str());
				ASSERT_EQ(symlink("other", (dir + "/d").c_str()), 0);
			},
			false, "/etc/tw-t"},
		{"directory moved and the link moved back into a new one",
			[&](const std::string& dir) {
				rename((dir + "/d").c_str(), (dir + "/d.old").c_str());
				mkdir((dir + "/d").c_str(), 0755);
				rename((dir + "/d.old/link").c_str(), (dir + "/d/link").c_str());
			},
			false, "/etc/tw-t"},
	};
	BMessage settings;
	std::vector<fs_info> volumes;
	int32 dev = 5000;
	for (const Case& c : cases) {
		std::string dir = Path(c.name);
		ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
		settings.AddString("vol", c.name);
		settings.AddString("target", "/etc/tw-t");
		settings.AddString("link", (dir + "/d/link").c_str());
		settings.AddString("launch", "");
		settings.AddBool("active", true);
		volumes.push_back(volume(c.name, dev++));
	}
	ASSERT_EQ(SaveSettings(settings), B_OK);

	std::vector<std::string> unmounted;
	Run([&](Agent& agent) {
		for (size_t i = 0; i < volumes.size(); i++) {
			agent.VolumeMounted(&volumes[i], true, false);
			cases[i].change(Path(cases[i].name));
			fflush(stdout);
			std::string before = testing::internal::GetCapturedStdout();
			testing::internal::CaptureStdout();
			agent.VolumeUnmounted(volumes[i].dev);
			fflush(stdout);
			unmounted.push_back(testing::internal::GetCapturedStdout());
			testing::internal::CaptureStdout();
		}
	});
	for (size_t i = 0; i < std::size(cases); i++) {
		const Case& c = cases[i];
		std::string link = Path(c.name) + "/d/link";
		EXPECT_EQ(unmounted[i], c.removes ? removed(link) : no_link(link)) << c.name;
		std::string after = c.after;
		if (after.rfind("file:", 0) == 0)
			EXPECT_EQ("file:" + file_content(link), after) << c.name;
		else
			EXPECT_EQ(link_content(link), after) << c.name;
	}
	EXPECT_EQ(file_content(Path("directory swapped for a link to another one") + "/other/file"),
		"mine");
}

TEST_F(AgentTest, LinkOutOfReachStaysTheAgentsAndIsTriedAgain)
{
	// The link's directory is moved away before the unmount, and back after
	// it: the link is still the agent's, the next mount of the name finds it
	// in the way, and that volume's unmount removes it, though it made no
	// link of its own. Passes after that have nothing left to remove.
	ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
	std::string link = Path("d/link");
	WriteRules({{"Synth", "/etc/tw-t", link.c_str(), "", true}});
	fs_info first = volume("Synth", 4242);
	fs_info second = volume("Synth", 4343);
	std::string output = Run([&](Agent& agent) {
		agent.VolumeMounted(&first, true, false);
		ASSERT_EQ(rename(Path("d").c_str(), Path("away").c_str()), 0);
		agent.VolumeUnmounted(first.dev);
		ASSERT_EQ(rename(Path("away").c_str(), Path("d").c_str()), 0);
		printf("--\n");
		agent.VolumeMounted(&second, true, false);
		agent.VolumeUnmounted(second.dev);
		printf("--\n");
		agent.RemoveLinks();
		printf("--\n");
		agent.RemoveLinks();
	});
	EXPECT_EQ(output,
		"SYMLINK:\nfrom '" + link + "'\nto '/etc/tw-t'\n"
		// The path's directory is missing: no entry, no path.
		"No link to REMOVE.\nBEntry path: \n--\n"
		"NO SYMLINK from '" + link + "' to '/etc/tw-t'\nB_FILE_EXISTS \n(File exists.)\n"
		+ removed(link) + "--\n--\n");
	EXPECT_EQ(link_content(link), "(no link)");
}

TEST_F(AgentTest, UsersOwnLinkAtARulesPathSurvivesEveryRemoval)
{
	ASSERT_EQ(symlink("/users/own", Path("mine").c_str()), 0);
	WriteRules({
		{"Synth", "/etc/tw-mine", Path("mine").c_str(), "", true},
		{"Synth", "/etc/tw-one", Path("one").c_str(), "", true},
		{"Synth", "/etc/tw-two", Path("two").c_str(), "", true},
		{"Other", "/etc/tw-shared", Path("shared").c_str(), "", true},
		{"Synth", "/etc/tw-synth-shared", Path("shared").c_str(), "", true},
	});
	fs_info synth = volume("Synth", 4242);
	fs_info other = volume("Other", 4343);
	std::string output = Run([&](Agent& agent) {
		// Other's link stands at a path that Synth's last rule names too.
		agent.VolumeMounted(&other, true, false);
		agent.VolumeMounted(&synth, true, false);
		printf("--\n");
		agent.VolumeUnmounted(synth.dev);
		printf("--\n");
		agent.VolumeMounted(&synth, true, false);
		printf("--\n");
		// The quit: Synth has two records, so it is passed over twice.
		agent.RemoveLinks();
	});
	std::string mine = Path("mine"), one = Path("one"), two = Path("two");
	std::string shared = Path("shared");
	std::string made = "SYMLINK:\nfrom '" + one + "'\nto '/etc/tw-one'\n"
		"SYMLINK:\nfrom '" + two + "'\nto '/etc/tw-two'\n";
	std::string exists = "B_FILE_EXISTS \n(File exists.)\n";
	EXPECT_EQ(output,
		"SYMLINK:\nfrom '" + shared + "'\nto '/etc/tw-shared'\n"
		"NO SYMLINK from '" + mine + "' to '/etc/tw-mine'\n" + exists + made +
		"NO SYMLINK from '" + shared + "' to '/etc/tw-synth-shared'\n" + exists +
		"--\n" + no_link(mine) + removed(one) + removed(two) + no_link(shared) +
		"--\n"
		"NO SYMLINK from '" + mine + "' to '/etc/tw-mine'\n" + exists + made +
		"NO SYMLINK from '" + shared + "' to '/etc/tw-synth-shared'\n" + exists +
		"--\n"
		"volume: Other\n" + removed(shared) +
		"volume: Synth\n" + no_link(mine) + removed(one) + removed(two) + no_link(shared) +
		"volume: Synth\n" + no_link(mine) + no_link(one) + no_link(two) + no_link(shared));
	EXPECT_EQ(link_content(mine), "/users/own");
}

TEST_F(AgentTest, RelativeTargetIsCheckedFromTheLinksDirectory)
{
	struct Case {
		const char* target;
		const char* link;
		bool made;
	};
	const Case cases[] = {
		{"beside/album", "links/a", true},
		{"album", "links/b", true},
		{"../links/beside", "links/c", true},
		{"beside//album/", "links/d", true},
		{"only-here/album", "links/e", false},
		{"beside/missing/album", "links/f", false},
	};
	ASSERT_EQ(mkdir(Path("links").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(Path("links/beside").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(Path("cwd").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(Path("cwd/only-here").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(Path("cwd/beside").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(Path("cwd/beside/missing").c_str(), 0755), 0);
	std::vector<Rule> rules;
	std::vector<std::string> links;
	for (const Case& c : cases) {
		links.push_back(Path(c.link));
		rules.push_back({"Synth", c.target, links.back().c_str(), "", true});
	}
	WriteRules(rules);
	char* previous = getcwd(nullptr, 0);
	ASSERT_EQ(chdir(Path("cwd").c_str()), 0);
	fs_info synth = volume("Synth", 4242);
	Run([&](Agent& agent) { agent.VolumeMounted(&synth, true, false); });
	ASSERT_EQ(chdir(previous), 0);
	free(previous);
	for (size_t i = 0; i < std::size(cases); i++) {
		EXPECT_EQ(link_content(links[i]), cases[i].made ? cases[i].target : "(no link)")
			<< cases[i].target;
	}
}
