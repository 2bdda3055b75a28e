// Which volumes a rule's volume text names: by name exactly, and "UUID=" by
// the filesystem's UUID without regard to letter case.
#include "TW_match.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(MatchTest, RuleNamesVolumeByNameOrUuid)
{
	const char* uuid = "2f3c9e4a-1b2d-4c5e-8f90-a1b2c3d4e5f6";
	struct Case {
		const char* rule;
		const char* name;
		const char* uuid;
		bool matches;
	} cases[] = {
		{"Photos", "Photos", uuid, true},
		{"Photos", "photos", uuid, false},  // names keep their letter case
		{"Photos", "Photos ", uuid, false},
		{"UUID=2f3c9e4a-1b2d-4c5e-8f90-a1b2c3d4e5f6", "Photos", uuid, true},
		{"UUID=2F3C9E4A-1B2D-4C5E-8F90-A1B2C3D4E5F6", "Photos", uuid, true},
		{"UUID=1234-ABCD", "STICK", "1234-abcd", true},  // vfat's serial, either case
		{"UUID=2f3c9e4a-1b2d-4c5e-8f90-a1b2c3d4e5f", "Photos", uuid, false},  // a prefix
		{"UUID=2f3c9e4a-1b2d-4c5e-8f90-a1b2c3d4e5f6x", "Photos", uuid, false},
		{"uuid=2f3c9e4a-1b2d-4c5e-8f90-a1b2c3d4e5f6", "Photos", uuid, false},
		{"UUID= 2f3c9e4a-1b2d-4c5e-8f90-a1b2c3d4e5f6", "Photos", uuid, false},
		// A volume whose name is that very text still matches, UUID known or not.
		{"UUID=abc", "UUID=abc", "", true},
		{"UUID=abc", "UUID=abc", uuid, true},
		// An unknown UUID matches nothing, nor does an empty one.
		{"UUID=abc", "Photos", "", false},
		{"UUID=abc", "Photos", nullptr, false},
		{"UUID=", "Photos", "", false},
		{"UUID=", "Photos", uuid, false},
		{"", "Photos", uuid, false},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(RuleNamesVolume(c.rule, c.name, c.uuid), c.matches)
			<< "'" << c.rule << "' and '" << c.name << "' with UUID '"
			<< (c.uuid != nullptr ? c.uuid : "(null)") << "'";
	}
	EXPECT_STREQ(RuleUuid("UUID=1234-ABCD"), "1234-ABCD");
	EXPECT_EQ(RuleUuid("Photos"), nullptr);
}

// The rules a walk gives, gathered once from the message: one per "active"
// value, none that is inactive or has no "vol" value at its index, in order;
// with a volume, only those that name it; and the names a walk over volumes
// may skip by.
TEST(MatchTest, RuleListWalksTheActiveRulesThatNameAVolume)
{
	BMessage settings;
	const char* vols[] = {"Photos", "Music", "UUID=1234-abcd", "Photos", "Photos"};
	bool active[] = {true, true, true, false, true, true};  // one more than "vol"
	for (const char* vol : vols)
		settings.AddString("vol", vol);
	for (bool on : active)
		settings.AddBool("active", on);

	RuleList rules(settings);
	auto walk = [](const RuleWalk& walk) {
		std::vector<std::pair<int32, std::string>> walked;
		for (auto [i, vol] : walk)
			walked.emplace_back(i, vol);
		return walked;
	};
	using Walked = std::vector<std::pair<int32, std::string>>;
	EXPECT_EQ(walk(RuleWalk(rules)),
		(Walked{{0, "Photos"}, {1, "Music"}, {2, "UUID=1234-abcd"}, {4, "Photos"}}));
	EXPECT_EQ(walk(RuleWalk(rules, "Photos", "")), (Walked{{0, "Photos"}, {4, "Photos"}}));
	EXPECT_EQ(walk(RuleWalk(rules, "STICK", "1234-ABCD")), (Walked{{2, "UUID=1234-abcd"}}));
	EXPECT_TRUE(walk(RuleWalk(rules, "Other", nullptr)).empty());
	EXPECT_TRUE(walk(RuleWalk(RuleList(BMessage()))).empty());

	BMessage named;
	named.AddString("vol", "Photos");
	named.AddBool("active", true);
	named.AddString("vol", "Music");
	named.AddBool("active", false);
	RuleList byName(named);
	RuleNames names(byName);
	EXPECT_TRUE(names.MayName("Photos"));
	EXPECT_FALSE(names.MayName("Music")) << "an inactive rule names nothing";
	// A UUID= rule may name any volume.
	EXPECT_TRUE(RuleNames(rules).MayName("Other"));
}
