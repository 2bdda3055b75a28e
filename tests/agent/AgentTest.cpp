// The agent's logic against synthetic volume records and a scratch settings
// directory, with its exact output. Which links an unmount may remove is
// AgentRemovalTest.cpp.
#include "TW_app.h"
#include "TW_settings.h"

#include <AppDefs.h>

#include "AgentRun.h"
#include "AgentTestFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace agent_test;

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
