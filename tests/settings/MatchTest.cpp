// Which volumes a rule's volume text names: by name exactly, and "UUID=" by
// the filesystem's UUID without regard to letter case.
#include "TW_match.h"

#include <gtest/gtest.h>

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
