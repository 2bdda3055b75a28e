// The rule editor's window without a display: the rows it builds from the
// settings file, their geometry when rows are added and deleted, the window's
// height and size limits and the scroll bar. What its commands save is
// EditorSaveTest.cpp.
#include "TW_window.h"

#include "EditorWindowTestFixture.h"
#include "TW_bootscript.h"
#include "TW_settings.h"

#include <Button.h>
#include <CheckBox.h>
#include <Message.h>
#include <ScrollBar.h>
#include <ScrollView.h>
#include <StringView.h>
#include <TextControl.h>
#include <View.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace editor_window_test;

TEST_F(EditorWindowTest, SavedRulesBecomeRowsAndTheWindowFitsThem)
{
	SaveRules({{"Data", "/mnt/data", "/home/u/data", "echo hi", true},
		{"Music", "/mnt/music", "/home/u/music", "", false},
		{"Work", "", "", "", true}});
	auto window = Open();

	ExpectPackedRows(3);
	EXPECT_STREQ(Text(0, 0), "Data");
	EXPECT_STREQ(Text(0, 1), "/mnt/data");
	EXPECT_STREQ(Text(0, 2), "/home/u/data");
	EXPECT_STREQ(Text(0, 3), "echo hi");
	EXPECT_STREQ(Text(1, 0), "Music");
	EXPECT_STREQ(Text(1, 3), "");
	EXPECT_STREQ(Text(2, 0), "Work");
	EXPECT_EQ(Box(0, 4)->Value(), B_CONTROL_ON);
	EXPECT_EQ(Box(1, 4)->Value(), B_CONTROL_OFF);
	EXPECT_EQ(Box(2, 4)->Value(), B_CONTROL_ON);
	for (int32 row = 0; row < 3; row++) {
		EXPECT_EQ(Box(row, 5)->Value(), B_CONTROL_OFF);
		EXPECT_EQ(Box(row, 4)->Command(), uint32('chck'));
		EXPECT_EQ(Box(row, 5)->Command(), uint32('dele'));
		EXPECT_STREQ(Box(row, 4)->Label(), "");
		EXPECT_EQ(static_cast<BTextControl*>(Control(row, 0))->Message(), nullptr);
	}

	EXPECT_EQ(window->Frame(), BRect(100, 100, 900, 220));
	ExpectHeight(*window, 120);
	EXPECT_STREQ(window->Title(), "Tarnwick");
	EXPECT_EQ(window->Type(), B_TITLED_WINDOW);
	EXPECT_EQ(window->Flags(), uint32(B_NOT_H_RESIZABLE));
	ExpectScrollBar(*window, 0, 1, 60);
}

TEST_F(EditorWindowTest, PanelsHeadingsAndButtonsSitWhereTheLayoutPutsThem)
{
	SaveRules(Numbered(3));
	auto window = Open();

	// The window's own children, in the order they were added.
	ASSERT_EQ(window->CountChildren(), 3);
	EXPECT_STREQ(window->ChildAt(0)->Name(), "scroll-view");
	EXPECT_STREQ(window->ChildAt(1)->Name(), "buttons");
	EXPECT_STREQ(window->ChildAt(2)->Name(), "labels");

	BView* labels = window->FindView("labels");
	BView* buttons = window->FindView("buttons");
	auto* scrollView = static_cast<BScrollView*>(window->FindView("scroll-view"));
	EXPECT_EQ(labels->Frame(), BRect(0, 0, 800, 19));
	EXPECT_EQ(labels->ResizingMode(), uint32(B_FOLLOW_LEFT | B_FOLLOW_TOP));
	EXPECT_EQ(fRows->ResizingMode(), uint32(B_FOLLOW_LEFT));
	EXPECT_EQ(fRows->Flags(), uint32(B_NAVIGABLE));
	EXPECT_EQ(buttons->ResizingMode(), uint32(B_FOLLOW_LEFT | B_FOLLOW_BOTTOM));
	EXPECT_EQ(scrollView->ResizingMode(), uint32(B_FOLLOW_ALL_SIDES));
	EXPECT_EQ(scrollView->Target(), fRows);
	EXPECT_EQ(scrollView->Border(), B_FANCY_BORDER);
	EXPECT_EQ(scrollView->ScrollBar(B_HORIZONTAL), nullptr);
	EXPECT_EQ(scrollView->ScrollBar(B_VERTICAL), fRows->ScrollBar(B_VERTICAL));
	const rgb_color grey = {216, 216, 216, 255};
	for (BView* panel : {labels, fRows, buttons})
		EXPECT_EQ(panel->ViewColor(), grey);

	// The buttons strip is the bottom 40 of the 121 rows of pixels, and the
	// rows show between it and the headings, in the window's coordinates.
	EXPECT_EQ(buttons->Frame(), BRect(0, 81, 800, 120));
	EXPECT_EQ(scrollView->Frame().top + fRows->Frame().top, 20);
	EXPECT_EQ(scrollView->Frame().left + fRows->Frame().left, 0);
	EXPECT_LE(scrollView->Frame().bottom, buttons->Frame().top);

	static const struct {
		const char* text;
		BRect frame;
	} kHeadings[] = {
		{"Volume", BRect(10, -4, 100, 16)},
		{"Target", BRect(110, -4, 300, 16)},
		{"Link", BRect(310, -4, 500, 16)},
		{"Launch", BRect(510, -4, 700, 16)},
		{"Active", BRect(700, -4, 755, 16)},
		{"Delete", BRect(740, -4, 795, 16)},
	};
	ASSERT_EQ(labels->CountChildren(), 6);
	for (int32 i = 0; i < 6; i++) {
		auto* heading = static_cast<BStringView*>(labels->ChildAt(i));
		EXPECT_STREQ(heading->Name(), kHeadings[i].text);
		EXPECT_STREQ(heading->Text(), kHeadings[i].text);
		EXPECT_EQ(heading->Frame(), kHeadings[i].frame);
		EXPECT_EQ(heading->Flags(), uint32(B_WILL_DRAW));
	}

	// The strip's children in the order of the screen, which is the order
	// of the keyboard focus: the buttons left to right, and the state line
	// between "Add to UserBootscript" and "New".
	static const struct {
		const char* name;
		const char* label;
		BRect frame;
		uint32 command;
	} kButtons[] = {
		{"about", "About", BRect(5, 10, 65, 30), 'abou'},
		{"script", "Add to UserBootscript", BRect(75, 10, 205, 30), 'boot'},
		{"state", nullptr, BRect(215, 10, 708, 30), 0},
		{"new", "New", BRect(718, 10, 778, 30), 'newi'},
	};
	ASSERT_EQ(buttons->CountChildren(), 4);
	for (int32 i = 0; i < 4; i++) {
		BView* child = buttons->ChildAt(i);
		EXPECT_STREQ(child->Name(), kButtons[i].name);
		EXPECT_EQ(child->Frame(), kButtons[i].frame);
		if (kButtons[i].label == nullptr) {
			auto* line = dynamic_cast<BStringView*>(child);
			ASSERT_NE(line, nullptr);
			EXPECT_STREQ(line->Text(), "");
			continue;
		}
		auto* button = dynamic_cast<BButton*>(child);
		ASSERT_NE(button, nullptr);
		EXPECT_STREQ(button->Label(), kButtons[i].label);
		EXPECT_EQ(button->Command(), kButtons[i].command);
	}
	// Each heading says what its column holds when the pointer rests on it.
	for (int32 i = 0; i < labels->CountChildren(); i++) {
		std::string tip = labels->ChildAt(i)->ToolTipText();
		EXPECT_EQ(tip.compare(0, strlen(labels->ChildAt(i)->Name()) + 2,
			std::string(labels->ChildAt(i)->Name()) + ": "), 0) << tip;
	}
	EXPECT_NE(std::string(labels->ChildAt(0)->ToolTipText()).find("lsblk -o LABEL"),
		std::string::npos);
}

TEST_F(EditorWindowTest, DeletingTheMiddleRowClosesTheGapAndSaves)
{
	SaveRules(Numbered(3));
	auto window = Open();
	BView* third = Control(2, 0);
	Box(1, 5)->SetValue(B_CONTROL_ON);
	Send(*window, 'dele');

	ExpectPackedRows(2);
	EXPECT_EQ(Control(1, 0), third);
	EXPECT_STREQ(Text(0, 0), "vol0");
	EXPECT_STREQ(Text(1, 0), "vol2");
	ExpectHeight(*window, 100);

	BMessage saved = Saved();
	int32 count = 0;
	type_code type;
	ASSERT_EQ(saved.GetInfo("vol", &type, &count), B_OK);
	EXPECT_EQ(count, 2);
	const char* volume = nullptr;
	ASSERT_EQ(saved.FindString("vol", 1, &volume), B_OK);
	EXPECT_STREQ(volume, "vol2");
}

TEST_F(EditorWindowTest, AfterADeleteTheFocusIsOnTheRowThatTookItsPlace)
{
	SaveRules(Numbered(4));
	auto window = Open();
	// A delete box in the middle: the next row's delete box takes the focus.
	Box(1, 5)->MakeFocus();
	Box(1, 5)->SetValue(B_CONTROL_ON);
	Send(*window, 'dele');
	EXPECT_EQ(window->CurrentFocus(), Box(1, 5));
	EXPECT_STREQ(Text(1, 0), "vol2");
	// The last row's: the row that is now last.
	Box(2, 5)->MakeFocus();
	Box(2, 5)->SetValue(B_CONTROL_ON);
	Send(*window, 'dele');
	EXPECT_EQ(window->CurrentFocus(), Box(1, 5));
	// A row above the focused one goes: the focus stays on its control.
	Box(1, 4)->MakeFocus();
	Box(0, 5)->SetValue(B_CONTROL_ON);
	Send(*window, 'dele');
	EXPECT_EQ(window->CurrentFocus(), Box(0, 4));
	EXPECT_STREQ(Text(0, 0), "vol2");
}

TEST_F(EditorWindowTest, SeveralTickedRowsGoInOneDelete)
{
	SaveRules(Numbered(5));
	auto window = Open();
	for (int32 row : {0, 2, 3})
		Box(row, 5)->SetValue(B_CONTROL_ON);
	window->DeleteItems();

	ExpectPackedRows(2);
	EXPECT_STREQ(Text(0, 0), "vol1");
	EXPECT_STREQ(Text(1, 0), "vol4");
	ExpectHeight(*window, 100);
}

TEST_F(EditorWindowTest, NewAddsARowBelowTheLastAndGrowsTheWindow)
{
	SaveRules(Numbered(4));
	auto window = Open();
	// Whatever height the user gave the window.
	window->ResizeTo(800, 100);
	Send(*window, 'newi');

	ExpectPackedRows(5);
	EXPECT_EQ(Control(4, 0)->Frame(), BRect(0, 80, 100, 100));
	EXPECT_STREQ(Text(4, 0), "");
	EXPECT_EQ(Box(4, 4)->Value(), B_CONTROL_OFF);
	ExpectHeight(*window, 160);
	ExpectScrollBar(*window, 0, 1, 100);
	// A new row is not saved until something saves.
	EXPECT_EQ(Saved().HasName("vol"), true);
	int32 count = 0;
	type_code type;
	Saved().GetInfo("vol", &type, &count);
	EXPECT_EQ(count, 4);
}

TEST_F(EditorWindowTest, AShorterWindowScrollsItsRows)
{
	SaveRules(Numbered(10));
	auto window = Open();
	ExpectHeight(*window, 260);
	ExpectScrollBar(*window, 0, 1, 200);

	window->ResizeTo(800, 100);
	EXPECT_EQ(window->Frame().Height(), 100);
	ExpectScrollBar(*window, 160, 0.2f, 40);

	// The bar scrolls the rows panel; the rows themselves keep their frames.
	BScrollBar* bar = fRows->ScrollBar(B_VERTICAL);
	bar->SetValue(120);
	EXPECT_EQ(fRows->Bounds().top, 120);
	bar->SetValue(500);
	EXPECT_EQ(bar->Value(), 160);

	// Deleting a row fits the window to the nine that are left: it grows.
	Box(0, 5)->SetValue(B_CONTROL_ON);
	window->DeleteItems();
	ExpectHeight(*window, 240);
	ExpectScrollBar(*window, 0, 1, 180);
	EXPECT_EQ(bar->Value(), 0);
}

TEST_F(EditorWindowTest, TheWindowStaysWithinItsLimits)
{
	SaveRules(Numbered(3));
	auto window = Open();
	static const struct {
		float width, height, expectedHeight;
	} kCases[] = {
		{800, 500, 120},
		{900, 90, 90},
		{700, 10, 60},
		{800, 60, 60},
	};
	for (const auto& attempt : kCases) {
		window->ResizeTo(attempt.width, attempt.height);
		EXPECT_EQ(window->Frame().Width(), 800);
		EXPECT_EQ(window->Frame().Height(), attempt.expectedHeight);
		ExpectScrollBar(*window, 60 - (attempt.expectedHeight - 60), (attempt.expectedHeight - 60) / 60,
			attempt.expectedHeight - 60);
		// The buttons strip follows the bottom edge; the headings stay.
		EXPECT_EQ(window->FindView("buttons")->Frame().bottom, attempt.expectedHeight);
		EXPECT_EQ(window->FindView("buttons")->Frame().Height(), 39);
		EXPECT_EQ(window->FindView("labels")->Frame(), BRect(0, 0, 800, 19));
	}
}

TEST_F(EditorWindowTest, ZoomShowsAllRowsAsFarAsItMay)
{
	SaveRules(Numbered(10));
	auto window = Open();
	window->ResizeTo(800, 100);
	window->Zoom(BPoint(0, 0), 1280, 150);
	EXPECT_EQ(window->Frame().Height(), 150);
	window->Zoom(BPoint(0, 0), 1280, 1024);
	EXPECT_EQ(window->Frame().Height(), 260);
	EXPECT_EQ(window->Frame().Width(), 800);
	EXPECT_EQ(window->Frame().LeftTop(), BPoint(100, 100));
}

TEST_F(EditorWindowTest, DeletingTheOnlyRowLeavesAnUsableEmptyWindow)
{
	SaveRules(Numbered(1));
	auto window = Open();
	Box(0, 5)->SetValue(B_CONTROL_ON);
	Send(*window, 'dele');

	EXPECT_EQ(fRows->CountChildren(), 0);
	ExpectHeight(*window, 60);
	// Nothing to scroll, and no division by zero.
	ExpectScrollBar(*window, 0, 1, 0);

	BMessage saved = Saved();
	EXPECT_TRUE(saved.HasName("winrect"));
	EXPECT_TRUE(saved.HasName("scrollbar"));
	EXPECT_EQ(saved.CountNames(), 2);

	window->New();
	ExpectPackedRows(1);
	ExpectHeight(*window, 80);
}

TEST_F(EditorWindowTest, ThePositionIsRestoredAndTheSizeIsNot)
{
	SaveRules(Numbered(2), BRect(321, 234, 1500, 1200), 0);
	auto window = Open();
	EXPECT_EQ(window->Frame(), BRect(321, 234, 1121, 334));
}

TEST_F(EditorWindowTest, WithoutUsableSettingsOneEmptyRowShows)
{
	// No file at all, then a file without rules.
	for (bool withFile : {false, true}) {
		SCOPED_TRACE(withFile ? "file without rules" : "no file");
		if (withFile) {
			BMessage empty;
			ASSERT_EQ(SaveSettings(empty), B_OK);
		}
		auto window = Open();
		ExpectPackedRows(1);
		for (int column = 0; column < 4; column++)
			EXPECT_STREQ(Text(0, column), "");
		EXPECT_EQ(Box(0, 4)->Value(), B_CONTROL_OFF);
		EXPECT_EQ(window->Frame(), BRect(100, 100, 900, 180));
		EXPECT_EQ(fRows->ScrollBar(B_VERTICAL)->Value(), 0);
	}
}

TEST_F(EditorWindowTest, ARuleWithMissingFieldsShowsThemEmpty)
{
	BMessage settings;
	settings.AddString("vol", "Lonely");
	settings.AddString("vol", "Second");
	settings.AddString("target", "/t");
	ASSERT_EQ(SaveSettings(settings), B_OK);
	auto window = Open();
	ExpectPackedRows(2);
	EXPECT_STREQ(Text(0, 0), "Lonely");
	EXPECT_STREQ(Text(0, 1), "/t");
	EXPECT_STREQ(Text(1, 0), "Second");
	EXPECT_STREQ(Text(1, 1), "");
	EXPECT_STREQ(Text(1, 2), "");
	EXPECT_EQ(Box(1, 4)->Value(), B_CONTROL_OFF);
}

TEST(MakeShellSafe, QuotesAndEscapesWhatTheShellWouldInterpret)
{
	static const struct {
		const char* path;
		const char* safe;
	} kCases[] = {
		{"/boot/apps/Tarnwick", "\"/boot/apps/Tarnwick\""},
		{"/a b/c", "\"/a b/c\""},
		{"/say \"hi\"", "\"/say \\\"hi\\\"\""},
		{"/cost $HOME", "\"/cost \\$HOME\""},
		{"/run `id`", "\"/run \\`id\\`\""},
		{"/back\\slash", "\"/back\\\\slash\""},
		{"\\\\", "\"\\\\\\\\\""},
		{"", "\"\""},
		{"it's", "\"it's\""},
	};
	for (const auto& test : kCases) {
		BString text(test.path);
		MakeShellSafe(&text);
		EXPECT_STREQ(text.String(), test.safe) << test.path;
	}
}

} // namespace
