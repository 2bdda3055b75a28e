// What the editor's state line says about a rule, word for word, against a
// real labelled volume mounted in a private mount namespace: linked, not
// mounted, inactive, a literal "~/", a missing directory, a file in the way.
#include "TW_window.h"

#include "PrivateMounts.h"
#include "Rule.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mounts a small ext4 image labelled TWState, prepares one symlink and one blocking file beside
// it, and then compares the text of TW_window::StateText() for a table of rules. The cases share
// that one setup and only read it, so their order does not matter.
TEST(StateLineTest, EachCaseSaysWhyTheRuleLinksOrNot)
{
	LOOP_MOUNTS_OR_SKIP("loop-mount an image");
	TempDir dir;
	const std::string mountPoint = dir / "mnt";
	// Declared after dir, so it is destroyed first, and before the mount, so a failed assertion
	// further on still runs its destructor.
	test_mounts::UnmountAtEnd cleanup({mountPoint});
	std::string why = test_mounts::make_image("ext4", dir / "stick.img", "TWState");
	// Without an image there is nothing to test, so the reason given becomes a skip.
	if (!why.empty())
		GTEST_SKIP() << why;
	ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
	std::string output;
	ASSERT_EQ(test_mounts::run({"mount", "-o", "loop", dir / "stick.img", mountPoint}, &output),
		0) << output;

	const std::string links = dir / "links";
	ASSERT_EQ(mkdir(links.c_str(), 0755), 0);
	// symlink() does not need its target to exist, and nothing here creates Pictures on the
	// volume.
	ASSERT_EQ(symlink((mountPoint + "/Pictures").c_str(), (links + "/made").c_str()), 0);
	std::ofstream(links + "/file") << "in the way\n";

	struct Case {
		const char* what;
		const char* volume;
		std::string target;
		std::string link;
		bool active;
		std::string expected;
	};
	const std::string pictures = mountPoint + "/Pictures";
	// Most cases change one field of the first. "inactive" and "not mounted" keep the link that
	// exists, so they show that those reasons win over a correct link. The last combines two
	// findings: the unmounted volume is reported first, then the note on the target.
	const Case cases[] = {
		{"linked", "TWState", pictures, links + "/made", true,
			"Linked at '" + links + "/made' to '" + pictures + "'."},
		{"inactive", "TWState", pictures, links + "/made", false,
			"Inactive: this rule makes no link."},
		{"not mounted", "Elsewhere", pictures, links + "/made", true,
			"Not linked: volume 'Elsewhere' not mounted."},
		{"a literal ~/", "TWState", pictures, "~/Pictures/Stick", true,
			"Not linked: link '~/Pictures/Stick' cannot be made: its directory does not exist "
			"(its leading \"~/\" is literal: no shell expands it)."},
		{"a missing directory", "TWState", pictures, links + "/none/Stick", true,
			"Not linked: link '" + links + "/none/Stick' cannot be made: its directory does not "
			"exist."},
		{"a file in the way", "TWState", pictures, links + "/file", true,
			"Not linked: link '" + links + "/file' is blocked by a regular file."},
		{"not made yet", "TWState", pictures, links + "/new", true,
			"Not linked: link '" + links + "/new' is missing."},
		{"no volume", "", pictures, links + "/made", true, "Not linked: no volume is named."},
		{"a literal ~/ in the target", "Elsewhere", "~/Pictures", links + "/made", true,
			"Not linked: volume 'Elsewhere' not mounted. The target's leading \"~/\" is "
			"literal: no shell expands it."},
	};
	for (const Case& c : cases) {
		Rule rule;
		rule.volume = c.volume;
		rule.target = c.target;
		rule.link = c.link;
		rule.active = c.active;
		// StateText() is called on the class, so no window is opened; its result is copied into a
		// std::string to compare by content.
		EXPECT_EQ(std::string(TW_window::StateText(rule).String()), c.expected) << c.what;
	}
}

} // namespace
