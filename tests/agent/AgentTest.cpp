// The agent's logic against synthetic volume records and a scratch settings
// directory, with its exact output.
#include "TW_app.h"
#include "TW_settings.h"

#include <AppDefs.h>

#include "AgentRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Rule {
	const char* vol;
	const char* target;
	const char* link;
	const char* launch;
	bool active;
};

fs_info volume(const char* name, int32 dev, uint32 flags = B_FS_IS_PERSISTENT)
{
	fs_info info = {};
	info.dev = dev;
	info.flags = flags;
	strncpy(info.volume_name, name, sizeof(info.volume_name) - 1);
	return info;
}

class AgentTest : public testing::Test {
protected:
	void SetUp() override
	{
		setenv("XDG_CONFIG_HOME", fDir.Path().c_str(), 1);
		// The agent of every test manages its own links: the lock is in the
		// settings directory, whatever the runtime directory.
		setenv("XDG_RUNTIME_DIR", fDir.Path().c_str(), 1);
	}

	void WriteRules(const std::vector<Rule>& rules, BMessage* extra = nullptr)
	{
		BMessage settings = extra != nullptr ? *extra : BMessage();
		for (const Rule& rule : rules) {
			settings.AddString("vol", rule.vol);
			if (rule.target != nullptr)
				settings.AddString("target", rule.target);
			settings.AddString("link", rule.link);
			settings.AddString("launch", rule.launch);
			settings.AddBool("active", rule.active);
		}
		ASSERT_EQ(SaveSettings(settings), B_OK);
	}

	std::string Run(std::function<void(Agent&)> scenario)
	{
		Agent agent(std::move(scenario));
		agent.Run();
		return agent.output;
	}

	std::string Path(const char* leaf) { return fDir / leaf; }
	bool IsLink(const char* leaf)
	{
		struct stat info;
		return lstat(Path(leaf).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
	}

	TempDir fDir;
};

} // namespace

TEST(StatusReport, NamedLineAndHostText)
{
	struct Case {
		const char* prefix;
		status_t code;
		const char* expected;
	};
	const Case cases[] = {
		{"", B_OK, "B_OK \n"},
		{"", B_ERROR, "B_ERROR \n(General system error.)\n"},
		{"", B_ENTRY_NOT_FOUND, "B_ENTRY_NOT_FOUND \n(No such file or directory.)\n"},
		{"", B_FILE_ERROR, "B_FILE_ERROR \n(Bad file descriptor.)\n"},
		{"", B_NOT_ALLOWED, "B_NOT_ALLOWED \n(Operation not permitted.)\n"},
		{"", B_DEVICE_FULL, "B_DEVICE_FULL \n(No space left on device.)\n"},
		{"", B_NO_MEMORY, "B_NO_MEMORY \n(Cannot allocate memory.)\n"},
		{"", B_BAD_VALUE, "B_BAD_VALUE \n(Invalid argument.)\n"},
		{"", B_BUSY, "B_BUSY \n(Device or resource busy.)\n"},
		{"", B_NO_INIT, "B_NO_INIT \n(Not initialized.)\n"},
		{"", B_PERMISSION_DENIED, "B_PERMISSION_DENIED \n(Permission denied.)\n"},
		{"", B_FILE_EXISTS, "B_FILE_EXISTS \n(File exists.)\n"},
		{"", B_READ_ONLY_DEVICE, "(Read-only file system.)\n"},
		{"", B_BAD_INDEX, "(Bad index.)\n"},
		{"\nCould not start BVolumeRoster... ", B_NO_INIT,
			"\nCould not start BVolumeRoster... B_NO_INIT \n(Not initialized.)\n"},
	};
	for (const Case& c : cases) {
		testing::internal::CaptureStdout();
		TW_app::error_check(c.prefix, c.code);
		fflush(stdout);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.code;
	}
}

TEST_F(AgentTest, MountedVolumeGetsEveryMatchingActiveRule)
{
	std::string marker = Path("launched");
	std::string launch = "echo run >>'" + marker + "'";
	WriteRules({
		{"Synth", "/etc/tw-one", Path("one").c_str(), launch.c_str(), true},
		{"Synth", "/etc/tw-two", Path("two").c_str(), "", true},
		{"synth", "/etc/tw-case", Path("case").c_str(), launch.c_str(), true},
		{"Synth", "/etc/tw-off", Path("off").c_str(), launch.c_str(), false},
		{"Synth", "/etc/tw-x", "", "", true},
		{"Synth", "", Path("empty-target").c_str(), "", true},
		{"Synth", "/etc/tw-x", Path("missing/dir/link").c_str(), "", true},
	});
	fs_info synth = volume("Synth", 4242);
	std::string output = Run([&](Agent& agent) {
		agent.VolumeMounted(&synth, true, true);
		fs_info pseudo = volume("Synth", 4343, 0);
		agent.VolumeMounted(&pseudo, true, true);
	});
	EXPECT_EQ(output, "SYMLINK:\nfrom '" + Path("one") + "'\nto '/etc/tw-one'\n"
		"SYMLINK:\nfrom '" + Path("two") + "'\nto '/etc/tw-two'\n");
	EXPECT_TRUE(IsLink("one"));
	EXPECT_TRUE(IsLink("two"));
	EXPECT_FALSE(IsLink("case"));
	EXPECT_FALSE(IsLink("off"));
	EXPECT_FALSE(IsLink("empty-target"));
	std::ifstream launched(marker);
	std::string all((std::istreambuf_iterator<char>(launched)), {});
	EXPECT_EQ(all, "run\n") << "only the active, exactly named rule launches";
}

TEST_F(AgentTest, MissingFieldsSkipOnlyTheirStep)
{
	// Three "active" values but two "vol": the third rule never matches. The
	// second rule has no "target": no link, but its command runs.
	BMessage settings;
	settings.AddString("vol", "Synth");
	settings.AddString("vol", "Synth");
	settings.AddString("target", "/t");
	settings.AddString("link", Path("first").c_str());
	settings.AddString("link", Path("second").c_str());
	settings.AddString("link", Path("third").c_str());
	settings.AddString("launch", "");
	settings.AddString("launch", ("touch '" + Path("second-ran") + "'").c_str());
	settings.AddString("launch", ("touch '" + Path("third-ran") + "'").c_str());
	settings.AddBool("active", true);
	settings.AddBool("active", true);
	settings.AddBool("active", true);
	ASSERT_EQ(SaveSettings(settings), B_OK);
	fs_info synth = volume("Synth", 4242);
	Run([&](Agent& agent) { agent.VolumeMounted(&synth, true, true); });
	EXPECT_TRUE(IsLink("first"));
	EXPECT_FALSE(IsLink("second"));
	EXPECT_EQ(access(Path("second-ran").c_str(), F_OK), 0);
	EXPECT_NE(access(Path("third-ran").c_str(), F_OK), 0);
}

TEST_F(AgentTest, UnmountRemovesOnlyWhatThisRunLinked)
{
	WriteRules({
		{"Synth", "/etc/tw-one", Path("one").c_str(), "", true},
		{"Synth", "/etc/tw-two", Path("two").c_str(), "", true},
		{"Other", "/etc/tw-o", Path("other").c_str(), "", true},
	});
	fs_info synth = volume("Synth", 4242);
	std::string output = Run([&](Agent& agent) {
		agent.VolumeMounted(&synth, true, false);
		// A link of Other made by someone else: Other got no link in this run.
		EXPECT_EQ(symlink("/elsewhere", Path("other").c_str()), 0);
		agent.VolumeUnmounted(9999);
		printf("--\n");
		agent.VolumeUnmounted(4242);
		printf("--\n");
		agent.VolumeUnmounted(4242);
		agent.RemoveLinks();
	});
	EXPECT_EQ(output,
		"SYMLINK:\nfrom '" + Path("one") + "'\nto '/etc/tw-one'\n"
		"SYMLINK:\nfrom '" + Path("two") + "'\nto '/etc/tw-two'\n"
		"--\n"
		"SYMLINK REMOVED at '" + Path("one") + "'\nBEntry path: " + Path("one") + "\n"
		"SYMLINK REMOVED at '" + Path("two") + "'\nBEntry path: " + Path("two") + "\n"
		"--\n");
	EXPECT_TRUE(IsLink("other"));
}

TEST_F(AgentTest, RemovalReportsWhatItFinds)
{
	WriteRules({
		{"Synth", "/t", Path("gone").c_str(), "", true},
		{"Synth", "/t", Path("file").c_str(), "", true},
		{"Synth", "/t", Path("no/dir").c_str(), "", true},
		{"Synth", "/t", "", "", true},
	});
	std::ofstream(Path("file")) << "keep";
	std::string output = Run([&](Agent& agent) {
		agent.RemoveThisVolume("");
		agent.RemoveThisVolume("Synth");
	});
	EXPECT_EQ(output,
		"No link to REMOVE.\nBEntry path: " + Path("gone") + "\n"
		"No link to REMOVE.\nBEntry path: " + Path("file") + "\n"
		"No link to REMOVE.\nBEntry path: \n"
		"No link to REMOVE.\nBEntry path: \n");
	EXPECT_EQ(access(Path("file").c_str(), F_OK), 0);
}

TEST_F(AgentTest, DamagedSettingsKeepWhatCameBefore)
{
	WriteRules({
		{"Synth", "/etc/tw-one", Path("one").c_str(), "", true},
		{"Synth", "/etc/tw-two", Path("two").c_str(), "", true},
	});
	BPath path;
	ASSERT_EQ(SettingsPath(&path), B_OK);
	off_t size;
	{
		BFile file(path.Path(), B_READ_ONLY);
		file.GetSize(&size);
	}
	// Cut inside the "active" field: both rules' strings are complete, one
	// "active" value survives.
	ASSERT_EQ(truncate(path.Path(), size - 1), 0);
	fs_info synth = volume("Synth", 4242);
	std::string output = Run([&](Agent& agent) { agent.VolumeMounted(&synth, true, false); });
	EXPECT_TRUE(IsLink("one"));
	EXPECT_FALSE(IsLink("two"));
}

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

// A real settings file cut at every byte, read by the agent's own ready
// sequence: it makes exactly the links of the active rules whose five fields
// were all read, runs no launch command at start-up, and removes its links
// when asked to quit.
TEST_F(AgentTest, SettingsCutAtEveryByteLinkOnlyCompleteRules)
{
	std::string marker = Path("launched");
	std::string launch = "touch '" + marker + "'";
	BMessage settings;
	settings.AddRect("winrect", BRect(100, 100, 900, 580));
	const Rule rules[] = {
		{"Synth", "/etc/tw-cut0", "cut0", launch.c_str(), true},
		{"Synth", "/etc/tw-cut1", "cut1", "", false},
		{"Synth", "/etc/tw-cut2", "cut2", launch.c_str(), true},
	};
	for (const char* field : {"vol", "target", "link", "launch"}) {
		for (const Rule& rule : rules) {
			std::string value = strcmp(field, "vol") == 0 ? rule.vol
				: strcmp(field, "target") == 0              ? rule.target
				: strcmp(field, "link") == 0                ? Path(rule.link)
															: rule.launch;
			settings.AddString(field, value.c_str());
		}
	}
	for (const Rule& rule : rules)
		settings.AddBool("active", rule.active);
	settings.AddFloat("scrollbar", 0);
	ASSERT_EQ(SaveSettings(settings), B_OK);

	BPath path;
	ASSERT_EQ(SettingsPath(&path), B_OK);
	std::string whole;
	{
		std::ifstream in(path.Path(), std::ios::binary);
		whole.assign(std::istreambuf_iterator<char>(in), {});
	}
	// The "active" field, found by its length and name: after them come the
	// type code and the count, then one byte per rule. A rule is complete
	// once its byte is in, since the other four fields come before.
	size_t name = whole.find(std::string("\x06\0\0\0active", 10));
	ASSERT_NE(name, std::string::npos);
	size_t firstValue = name + 10 + 8;
	ASSERT_LT(firstValue + 3, whole.size());

	// Starts as the agent does with Synth mounted, notes what it printed and
	// which links stand, then asks to quit.
	class CutAgent : public TW_app {
	public:
		explicit CutAgent(std::function<void()> look) : TW_app(true), fLook(std::move(look)) {}
		void ReadyToRun() override
		{
			testing::internal::CaptureStdout();
			TW_app::ReadyToRun();
			fs_info synth = volume("Synth", 4242);
			VolumeMounted(&synth, true, false);
			fflush(stdout);
			started = testing::internal::GetCapturedStdout();
			fLook();
			// What quitting prints is not this test's subject.
			testing::internal::CaptureStdout();
			PostMessage(B_QUIT_REQUESTED);
		}
		std::string started;

	private:
		std::function<void()> fLook;
	};

	// Which of the three links stood while the agent ran and after it quit,
	// one digit each, then what the agent printed as it started.
	const std::string kLinks = "running 000, after quitting 000\n";
	const size_t kRunning = kLinks.find('0'), kAfter = kLinks.rfind("000");

	for (size_t cut = 0; cut <= whole.size(); cut++) {
		{
			std::ofstream out(path.Path(), std::ios::binary | std::ios::trunc);
			out.write(whole.data(), std::streamsize(cut));
		}
		size_t complete = cut > firstValue ? std::min<size_t>(cut - firstValue, 3) : 0;
		std::string expected = kLinks;
		for (size_t i = 0; i < complete; i++) {
			if (rules[i].active) {
				expected[kRunning + i] = '1';
				expected += "SYMLINK:\nfrom '" + Path(rules[i].link) + "'\nto '"
					+ rules[i].target + "'\n";
			}
		}

		// Each agent starts in a process of its own, as the program does:
		// an application is made once per process.
		int report[2];
		ASSERT_EQ(pipe(report), 0);
		fflush(nullptr);
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			close(report[0]);
			std::string links = kLinks;
			auto look = [&](size_t at) {
				for (size_t i = 0; i < 3; i++)
					links[at + i] = IsLink(rules[i].link) ? '1' : '0';
			};
			testing::internal::CaptureStderr();
			CutAgent agent([&] { look(kRunning); });
			agent.Run();
			look(kAfter);
			fflush(stdout);
			testing::internal::GetCapturedStdout();
			std::string errors = testing::internal::GetCapturedStderr();
			std::string all = links + agent.started;
			if (!errors.empty())
				all += "standard error: " + errors;
			bool written = write(report[1], all.data(), all.size()) == ssize_t(all.size());
			_exit(written ? 0 : 1);
		}
		close(report[1]);
		std::string reported;
		char buffer[4096];
		ssize_t got;
		while ((got = read(report[0], buffer, sizeof(buffer))) > 0)
			reported.append(buffer, size_t(got));
		close(report[0]);
		int status;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< "cut at " << cut << ": the agent ended with status " << status;
		EXPECT_EQ(reported, expected) << "cut at " << cut;
		if (HasFailure())
			break;
	}
	EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a launch command ran at start-up";
}

// Unmount commands run at the unmount of a volume the agent saw mounted, for
// every active rule naming it, its link made or not, and never when all links
// go at once (a re-apply or quit) or for a device the agent never saw.
TEST_F(AgentTest, UnmountCommandsRunOnlyAtTheUnmountOfAVolumeSeenMounted)
{
	std::string ran = Path("ran");
	auto record = [&](const char* what) {
		return "echo " + std::string(what) + " \"$TARNWICK_VOLUME\" >>'" + ran + "'";
	};
	struct UnmountRule {
		const char* vol;
		std::string link;
		std::string unmount;
		bool active;
	};
	const std::vector<UnmountRule> rules = {
		{"Synth", Path("linked"), record("linked"), true},
		// No directory for the link: never made, the command still runs.
		{"Synth", Path("no/such/dir/link"), record("unlinked"), true},
		{"Synth", Path("off"), record("inactive"), false},
		{"Other", Path("other"), record("other"), true},
		{"Synth", Path("quiet"), "", true},
	};
	BMessage settings;
	for (const UnmountRule& rule : rules) {
		settings.AddString("vol", rule.vol);
		settings.AddString("target", "/etc");
		settings.AddString("link", rule.link.c_str());
		settings.AddString("launch", "");
		settings.AddBool("active", rule.active);
	}
	for (const UnmountRule& rule : rules)
		settings.AddString("unmount", rule.unmount.c_str());
	ASSERT_EQ(SaveSettings(settings), B_OK);

	fs_info synth = volume("Synth", 4242);
	fs_info other = volume("Other", 4343);
	Run([&](Agent& agent) {
		agent.VolumeMounted(&synth, true, true);
		agent.VolumeMounted(&other, true, true);
		// A device never seen, and every link at once: nothing runs.
		agent.VolumeUnmounted(9999);
		agent.RemoveLinks();
		agent.VolumeMounted(&synth, true, false);
		agent.VolumeUnmounted(4242);
		// Seen once, gone once: its second unmount runs nothing.
		agent.VolumeUnmounted(4242);
	});
	std::ifstream file(ran);
	std::string all((std::istreambuf_iterator<char>(file)), {});
	// The commands run side by side and may end in either order.
	EXPECT_TRUE(all == "linked Synth\nunlinked Synth\n" || all == "unlinked Synth\nlinked Synth\n")
		<< all;
}
