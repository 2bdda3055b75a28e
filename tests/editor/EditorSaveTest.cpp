// What the rule editor's window saves: the rows as they are now, in the file's
// field order, what another writer changed meanwhile, the same bytes when
// nothing changed, and a save that fails or would be too large to read.
#include "TW_window.h"

#include "EditorWindowTestFixture.h"
#include "TW_settings.h"

#include <CheckBox.h>
#include <Message.h>
#include <TextControl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>

namespace {

using namespace editor_window_test;

TEST_F(EditorWindowTest, ASaveTakesInWhatAnotherWriterChanged)
{
	SaveRules(Numbered(2));
	auto window = Open();
	// Another writer adds a rule, and one with a field the rows do not show.
	BMessage other;
	ASSERT_EQ(LoadSettings(&other), B_OK);
	other.AddString("vol", "added");
	other.AddString("target", "/t/added");
	other.AddString("link", "/l/added");
	other.AddString("launch", "");
	other.AddBool("active", true);
	for (const char* command : {"u0", "u1", "u2"})
		other.AddString("unmount", command);
	other.AddBool("notify", true);
	ASSERT_EQ(SaveSettings(other), B_OK);

	// The window's own change: text typed into row 0, then a tick of row 1.
	static_cast<BTextControl*>(Control(0, 2))->SetText("/typed");
	Box(1, 4)->SetValue(B_CONTROL_ON);
	Send(*window, 'chck');

	ExpectPackedRows(3);
	EXPECT_STREQ(Text(2, 0), "added");
	BMessage saved = Saved();
	const char* value = nullptr;
	ASSERT_EQ(saved.FindString("vol", 2, &value), B_OK);
	EXPECT_STREQ(value, "added");
	ASSERT_EQ(saved.FindString("link", 0, &value), B_OK);
	EXPECT_STREQ(value, "/typed");
	bool active = false;
	ASSERT_EQ(saved.FindBool("active", 1, &active), B_OK);
	EXPECT_TRUE(active);
	ASSERT_EQ(saved.FindString("unmount", 2, &value), B_OK);
	EXPECT_STREQ(value, "u2");
	bool notify = false;
	EXPECT_EQ(saved.FindBool("notify", &notify), B_OK);
	EXPECT_TRUE(notify);

	// A delete of the added rule, then the rule removed elsewhere from under
	// a typed row: the delete holds, the typed row stays.
	Box(2, 5)->SetValue(B_CONTROL_ON);
	Send(*window, 'dele');
	static_cast<BTextControl*>(Control(1, 2))->SetText("/typed too");
	BMessage fewer;
	ASSERT_EQ(LoadSettings(&fewer), B_OK);
	for (const char* field : {"vol", "target", "link", "launch", "active", "unmount"})
		fewer.RemoveData(field, 1);
	ASSERT_EQ(SaveSettings(fewer), B_OK);
	Send(*window, 'appl');
	ExpectPackedRows(2);
	saved = Saved();
	int32 count = 0;
	type_code type;
	ASSERT_EQ(saved.GetInfo("vol", &type, &count), B_OK);
	EXPECT_EQ(count, 2);
	ASSERT_EQ(saved.FindString("link", 1, &value), B_OK);
	EXPECT_STREQ(value, "/typed too");
	ASSERT_EQ(saved.FindString("unmount", 1, &value), B_OK);
	EXPECT_STREQ(value, "u1");
}

TEST_F(EditorWindowTest, SaveWritesTheRowsAsTheyAreNow)
{
	SaveRules({{"Data", "/mnt/data", "/l/data", "", false}}, BRect(50, 60, 850, 540));
	auto window = Open();
	static_cast<BTextControl*>(Control(0, 2))->SetText("/l/elsewhere");
	Box(0, 4)->SetValue(B_CONTROL_ON);
	window->New();
	static_cast<BTextControl*>(Control(1, 0))->SetText("Other \"quoted\" $name");
	Send(*window, 'chck');

	BMessage saved = Saved();
	EXPECT_EQ(saved.what, 0u);
	BRect frame;
	ASSERT_EQ(saved.FindRect("winrect", &frame), B_OK);
	EXPECT_EQ(frame, BRect(50, 60, 850, 160));
	const char* text = nullptr;
	ASSERT_EQ(saved.FindString("link", 0, &text), B_OK);
	EXPECT_STREQ(text, "/l/elsewhere");
	ASSERT_EQ(saved.FindString("vol", 1, &text), B_OK);
	EXPECT_STREQ(text, "Other \"quoted\" $name");
	bool active = false;
	ASSERT_EQ(saved.FindBool("active", 0, &active), B_OK);
	EXPECT_TRUE(active);
	ASSERT_EQ(saved.FindBool("active", 1, &active), B_OK);
	EXPECT_FALSE(active);
	float scrolled = -1;
	ASSERT_EQ(saved.FindFloat("scrollbar", &scrolled), B_OK);
	EXPECT_EQ(scrolled, 0);

	// The field order of the file: winrect, the rule fields, scrollbar.
	static const char* const kOrder[] = {"winrect", "vol", "target", "link", "launch", "active",
		"scrollbar"};
	std::string bytes = SettingsBytes();
	size_t last = 0;
	for (const char* name : kOrder) {
		size_t at = bytes.find(name, last);
		ASSERT_NE(at, std::string::npos) << name;
		last = at;
	}
}

TEST_F(EditorWindowTest, SavingTwiceWithoutChangeWritesTheSameBytes)
{
	SaveRules(Numbered(3));
	auto window = Open();
	Send(*window, 'appl');
	std::string first = SettingsBytes();
	Send(*window, 'appl');
	EXPECT_EQ(SettingsBytes(), first);
	EXPECT_FALSE(first.empty());
}

TEST_F(EditorWindowTest, AnyOtherMessageIsPrintedAndChangesNothing)
{
	SaveRules(Numbered(2));
	std::string before = SettingsBytes();
	auto window = Open();
	BMessage message('zzzz');
	message.AddString("note", "hello there");
	testing::internal::CaptureStdout();
	window->MessageReceived(&message);
	std::string printed = testing::internal::GetCapturedStdout();

	EXPECT_NE(printed.find("hello there"), std::string::npos) << printed;
	EXPECT_EQ(SettingsBytes(), before);
	EXPECT_EQ(CountRows(), 2);
	ExpectHeight(*window, 100);
}

TEST_F(EditorWindowTest, AFailedSaveSaysWhereAndWhy)
{
	SaveRules(Numbered(1));
	auto window = Open();
	// A settings directory that cannot be made: its parent is a file.
	std::string blocked = fDir / "file";
	std::ofstream(blocked) << "x";
	setenv("XDG_CONFIG_HOME", (blocked + "/config").c_str(), 1);
	testing::internal::CaptureStderr();
	window->Save();
	std::string said = testing::internal::GetCapturedStderr();
	EXPECT_NE(said.find(blocked + "/config/Halvorn.Tarnwick"), std::string::npos) << said;
	EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(EditorWindowTest, ASaveTooLargeToReadIsRefusedAndChangesNothing)
{
	SaveRules(Numbered(1));
	std::ifstream before(fDir / "Halvorn.Tarnwick", std::ios::binary);
	std::string was((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
	auto window = Open();
	// A launch command pasted whole: the file would be more than the reader
	// takes.
	std::string huge(static_cast<size_t>(kMaxSettingsSize) + 1, 'x');
	static_cast<BTextControl*>(Control(0, 3))->SetText(huge.c_str());
	testing::internal::CaptureStderr();
	EXPECT_EQ(window->Save(), B_FILE_TOO_LARGE);
	testing::internal::GetCapturedStderr();
	std::ifstream after(fDir / "Halvorn.Tarnwick", std::ios::binary);
	std::string is((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
	EXPECT_TRUE(is == was) << "a refused save changed the rules file";
	BMessage read;
	EXPECT_EQ(LoadSettings(&read), B_OK);
}

} // namespace
