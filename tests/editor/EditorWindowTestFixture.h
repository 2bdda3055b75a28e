// The fixture of the rule editor's window tests: a settings file of its own
// (XDG_CONFIG_HOME), rules written as the editor saves them, the window's rows
// by row and column, and what the window's layout and saves are expected to be.
#ifndef TW_TEST_EDITOR_WINDOW_TEST_FIXTURE_H
#define TW_TEST_EDITOR_WINDOW_TEST_FIXTURE_H

#include "TW_window.h"

#include "TW_settings.h"
#include "TempDir.h"

#include <CheckBox.h>
#include <Message.h>
#include <ScrollBar.h>
#include <TextControl.h>
#include <View.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace editor_window_test {

// Gives each test a settings directory of its own, writes rules there, opens the window on them
// and checks what it shows and saves. SaveRules() comes before Open() when a test wants rows, and
// Open() sets fRows, which the row helpers read. They see the rows as one flat list of the panel's
// children, six to a row. ExpectPackedRows(), ExpectHeight() and ExpectScrollBar() hold the
// expected layout, while SettingsBytes() and Saved() read the file back raw or parsed.
struct Rule {
	std::string volume, target, link, launch;
	bool active;
};

// The three arrays run parallel, indexed by column: 5 is "delete", from 760 to 795.
const char* const kColumns[] = {"volume", "target", "link", "launch", "active", "delete"};
const float kLefts[] = {0, 100, 300, 500, 720, 760};
const float kRights[] = {100, 300, 500, 700, 755, 795};

class EditorWindowTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		const char* old = getenv("XDG_CONFIG_HOME");
		// Copied before setenv(), which may invalidate the pointer getenv() returned. fHadConfig
		// tells a variable that was unset from one set to nothing.
		fOldConfig = old != nullptr ? old : "";
		fHadConfig = old != nullptr;
		setenv("XDG_CONFIG_HOME", fDir.Path().c_str(), 1);
	}

	void TearDown() override
	{
		if (fHadConfig)
			setenv("XDG_CONFIG_HOME", fOldConfig.c_str(), 1);
		else
			unsetenv("XDG_CONFIG_HOME");
	}

	// Writes a settings file as the editor would have saved it.
	void SaveRules(const std::vector<Rule>& rules, BRect frame = BRect(100, 100, 900, 580),
		float scrolled = 0)
	{
		BMessage settings;
		settings.AddRect("winrect", frame);
		// Each rule adds one value to every field, empty text included, so that index i means the
		// same rule in all five.
		for (const Rule& rule : rules) {
			settings.AddString("vol", rule.volume.c_str());
			settings.AddString("target", rule.target.c_str());
			settings.AddString("link", rule.link.c_str());
			settings.AddString("launch", rule.launch.c_str());
			settings.AddBool("active", rule.active);
		}
		settings.AddFloat("scrollbar", scrolled);
		ASSERT_EQ(SaveSettings(settings), B_OK);
	}

	static std::vector<Rule> Numbered(int count)
	{
		std::vector<Rule> rules;
		for (int i = 0; i < count; i++) {
			std::string n = std::to_string(i);
			rules.push_back({"vol" + n, "/target" + n, "/link" + n, "launch" + n, i % 2 == 0});
		}
		return rules;
	}

	std::unique_ptr<TW_window> Open()
	{
		auto window = std::make_unique<TW_window>();
		// The window owns this view, so fRows is valid only while the returned pointer lives;
		// another Open() replaces it.
		fRows = window->FindView("genres");
		return window;
	}

	int32 CountRows() const { return fRows->CountChildren() / 6; }
	// Row 2, column 3 is child 15.
	BView* Control(int32 row, int column) const { return fRows->ChildAt(row * 6 + column); }
	const char* Text(int32 row, int column) const
	{
		// The cast is unchecked: columns 0 to 3 hold text controls, 4 and 5 check boxes, which
		// Box() is for.
		return static_cast<BTextControl*>(Control(row, column))->Text();
	}
	BCheckBox* Box(int32 row, int column) const
	{
		return static_cast<BCheckBox*>(Control(row, column));
	}

	// Every control of every row has its column's name, place and extent,
	// and the rows are packed from the top.
	void ExpectPackedRows(int32 count) const
	{
		// A wrong count returns here, before Control() asks for children that do not exist.
		ASSERT_EQ(fRows->CountChildren(), count * 6);
		for (int32 row = 0; row < count; row++) {
			for (int column = 0; column < 6; column++) {
				SCOPED_TRACE("row " + std::to_string(row) + " " + kColumns[column]);
				BView* control = Control(row, column);
				EXPECT_STREQ(control->Name(), kColumns[column]);
				// Row 2 spans 40 to 60, so its bottom equals the top of row 3.
				EXPECT_EQ(control->Frame(),
					BRect(kLefts[column], 20 * row, kRights[column], 20 * row + 20));
				EXPECT_EQ(control->ResizingMode(), uint32(B_FOLLOW_LEFT | B_FOLLOW_TOP));
				EXPECT_EQ(control->Flags(), uint32(B_WILL_DRAW | B_NAVIGABLE));
			}
		}
		EXPECT_EQ(fRows->Frame().Width(), 785);
		EXPECT_EQ(fRows->Frame().Height(), 20 * count);
	}

	// Height is expected as both the current height and the upper limit, so this fits only a
	// window showing all its rows, such as 120 for three.
	static void ExpectHeight(const TW_window& window, float height)
	{
		EXPECT_EQ(window.Frame().Width(), 800);
		EXPECT_EQ(window.Frame().Height(), height);
		float minWidth, maxWidth, minHeight, maxHeight;
		window.GetSizeLimits(&minWidth, &maxWidth, &minHeight, &maxHeight);
		EXPECT_EQ(minWidth, 800);
		EXPECT_EQ(maxWidth, 800);
		EXPECT_EQ(minHeight, 60);
		EXPECT_EQ(maxHeight, height);
	}

	// For ten rows, 200 high, in a window that shows 40 of them: max 160, proportion 0.2,
	// largeStep 40.
	static void ExpectScrollBar(const TW_window& window, float max, float proportion,
		float largeStep)
	{
		BScrollBar* bar = window.FindView("genres")->ScrollBar(B_VERTICAL);
		ASSERT_NE(bar, nullptr);
		float min, rangeMax, smallStep, bigStep;
		bar->GetRange(&min, &rangeMax);
		bar->GetSteps(&smallStep, &bigStep);
		EXPECT_EQ(min, 0);
		EXPECT_EQ(rangeMax, max);
		EXPECT_FLOAT_EQ(bar->Proportion(), proportion);
		EXPECT_EQ(smallStep, 10);
		EXPECT_EQ(bigStep, largeStep);
		EXPECT_FALSE(std::isnan(bar->Value()));
		EXPECT_GE(bar->Value(), 0);
		EXPECT_LE(bar->Value(), rangeMax);
	}

	static void Send(TW_window& window, uint32 what)
	{
		BMessage message(what);
		window.MessageReceived(&message);
	}

	std::string SettingsBytes() const
	{
		std::ifstream in(fDir / kSettingsName, std::ios::binary);
		std::stringstream bytes;
		// A file that cannot be opened yields an empty string, not a failure.
		bytes << in.rdbuf();
		return bytes.str();
	}

	BMessage Saved() const
	{
		BMessage settings;
		// EXPECT, because ASSERT cannot be used in a function that returns a value.
		EXPECT_EQ(LoadSettings(&settings), B_OK);
		return settings;
	}

	TempDir fDir;
	BView* fRows = nullptr;

private:
	std::string fOldConfig;
	bool fHadConfig = false;
};

} // namespace editor_window_test

#endif
