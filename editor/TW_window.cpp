// The rule editor window: building it from the settings file, adding and
// deleting rows, fitting its height and scroll bar to the rows, and its
// commands: saving, the about box, closing and the boot script.
#include "TW_window.h"

#include "TW_bootscript.h"
#include "TW_settings.h"

#include <Alert.h>
#include <AppDefs.h>
#include <Application.h>
#include <Button.h>
#include <CheckBox.h>
#include <Entry.h>
#include <File.h>
#include <Message.h>
#include <Path.h>
#include <LinuxAdditions.h>
#include <Roster.h>
#include <ScrollBar.h>
#include <ScrollView.h>
#include <StringView.h>
#include <TextControl.h>
#include <View.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>

namespace {

enum {
	kAboutCommand = 0x61626F75,   // 'abou'
	kNewCommand = 0x6E657769,     // 'newi'
	kBootCommand = 0x626F6F74,    // 'boot'
	kDeleteCommand = 0x64656C65,  // 'dele'
	kCheckCommand = 0x6368636B,   // 'chck'
	kApplyCommand = 0x6170706C    // 'appl'
};

const float kRowHeight = 20;
const float kRowsWidth = 785;
const float kWindowWidth = 800;
// The headings strip above the rows and the buttons strip below them.
const float kChrome = 60;
// Where the scroll bar's range and page are taken from before the window has
// been fitted to its rows: the rows panel's first height.
const float kFirstVisible = 420;

const rgb_color kPanelGrey = {216, 216, 216, 255};
const uint32 kRowFlags = B_WILL_DRAW | B_NAVIGABLE;

const char* const kAboutText =
	"Tarnwick v1.0\n"
	"\n"
	"Written by the Tarnwick developers for Halvorn.\n"
	"\n"
	"Manual: man tarnwick\n"
	"Project: the README that came with the program\n";

BTextControl* text_at(const BList& list, int32 index)
{
	return static_cast<BTextControl*>(list.ItemAt(index));
}

BCheckBox* box_at(const BList& list, int32 index)
{
	return static_cast<BCheckBox*>(list.ItemAt(index));
}

} // namespace

TW_window::TW_window()
	: BWindow(BRect(100, 100, 900, 580), "Tarnwick", B_TITLED_WINDOW, B_NOT_H_RESIZABLE,
		B_CURRENT_WORKSPACE),
	  fVolumes(10),
	  fTargets(10),
	  fLinks(10),
	  fLaunches(10),
	  fActives(10),
	  fDeletes(10),
	  fRowTop(-kRowHeight),
	  fContentHeight(0),
	  fScrollBar(nullptr)
{
	// A file that was opened but did not read whole holds more than the rows
	// will show; it stays open until a copy of it is kept (the first save).
	BMessage settings;
	off_t size = 0;
	if (LoadSettings(&settings, &fDamaged) == B_OK || fDamaged.InitCheck() != B_OK
		|| fDamaged.GetSize(&size) != B_OK || size == 0)
		fDamaged.Unset();

	fLabels = new BView(BRect(0, 0, 800, 19), "labels", B_FOLLOW_LEFT | B_FOLLOW_TOP, 0);
	fRows = new BView(BRect(0, 20, 785, 440), "genres", B_FOLLOW_LEFT, B_NAVIGABLE);
	fButtons = new BView(BRect(0, 441, 800, 480), "buttons", B_FOLLOW_LEFT | B_FOLLOW_BOTTOM,
		B_NAVIGABLE);
	fLabels->SetViewColor(kPanelGrey);
	fRows->SetViewColor(kPanelGrey);
	fButtons->SetViewColor(kPanelGrey);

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
	for (const auto& heading : kHeadings) {
		fLabels->AddChild(new BStringView(heading.frame, heading.text, heading.text,
			B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW));
	}

	fRowTop = -kRowHeight;
	fContentHeight = 0;

	// Rules are taken from the front of the message, so each one's fields are
	// at index 0 in turn.
	while (settings.HasName("vol")) {
		const char* volume = nullptr;
		if (settings.FindString("vol", 0, &volume) != B_OK)
			break;
		const char* target = "";
		const char* link = "";
		const char* launch = "";
		bool active = false;
		settings.FindString("target", 0, &target);
		settings.FindString("link", 0, &link);
		settings.FindString("launch", 0, &launch);
		settings.FindBool("active", 0, &active);
		AddRow(volume, target, link, launch, active);
		for (const char* field : {"vol", "target", "link", "launch", "active"})
			settings.RemoveData(field, 0);
	}
	if (fVolumes.IsEmpty())
		AddRow("", "", "", "", false);

	fAbout = new BButton(BRect(5, 10, 65, 30), "about", "About", new BMessage(kAboutCommand),
		B_FOLLOW_LEFT | B_FOLLOW_TOP, kRowFlags);
	fNew = new BButton(BRect(718, 10, 778, 30), "new", "New", new BMessage(kNewCommand),
		B_FOLLOW_LEFT | B_FOLLOW_TOP, kRowFlags);
	fButtons->AddChild(fAbout);
	fButtons->AddChild(fNew);
	fButtons->AddChild(new BButton(BRect(75, 10, 205, 30), "script", "Add to UserBootscript",
		new BMessage(kBootCommand), B_FOLLOW_LEFT | B_FOLLOW_TOP, kRowFlags));

	fScrollView = new BScrollView("scroll-view", fRows, B_FOLLOW_ALL_SIDES, 0, false, true,
		B_FANCY_BORDER);
	AddChild(fScrollView);
	AddChild(fButtons);
	AddChild(fLabels);

	fScrollBar = fRows->ScrollBar(B_VERTICAL);
	if (fScrollBar != nullptr) {
		fScrollBar->SetRange(0, kFirstVisible);
		fScrollBar->SetProportion(kFirstVisible / fContentHeight);
		fScrollBar->SetSteps(10, kFirstVisible);
	}

	fRows->ResizeTo(kRowsWidth, fContentHeight);
	fScrollView->FrameResized(kRowsWidth, fContentHeight);

	BRect savedFrame;
	if (settings.FindRect("winrect", &savedFrame) == B_OK)
		MoveTo(savedFrame.left, savedFrame.top);
	ResizeTo(kWindowWidth, fContentHeight + kChrome);
	SetSizeLimits(kWindowWidth, kWindowWidth, kChrome, fContentHeight + kChrome);

	float scrolled;
	if (fScrollBar != nullptr && settings.FindFloat("scrollbar", &scrolled) == B_OK)
		fScrollBar->SetValue(scrolled);
}

void TW_window::AddRow(const char* volume, const char* target, const char* link,
	const char* launch, bool active)
{
	fRowTop += kRowHeight;
	fContentHeight += kRowHeight;
	float top = fRowTop;
	float bottom = fContentHeight;
	const uint32 mode = B_FOLLOW_LEFT | B_FOLLOW_TOP;

	BTextControl* volumeField = new BTextControl(BRect(0, top, 100, bottom), "volume", nullptr,
		volume, nullptr, mode, kRowFlags);
	BTextControl* targetField = new BTextControl(BRect(100, top, 300, bottom), "target",
		nullptr, target, nullptr, mode, kRowFlags);
	BTextControl* linkField = new BTextControl(BRect(300, top, 500, bottom), "link", nullptr,
		link, nullptr, mode, kRowFlags);
	BTextControl* launchField = new BTextControl(BRect(500, top, 700, bottom), "launch",
		nullptr, launch, nullptr, mode, kRowFlags);
	BCheckBox* activeBox = new BCheckBox(BRect(720, top, 755, bottom), "active", "",
		new BMessage(kCheckCommand), mode, kRowFlags);
	BCheckBox* deleteBox = new BCheckBox(BRect(760, top, 795, bottom), "delete", "",
		new BMessage(kDeleteCommand), mode, kRowFlags);
	activeBox->SetValue(active ? B_CONTROL_ON : B_CONTROL_OFF);
	deleteBox->SetValue(B_CONTROL_OFF);

	fVolumes.AddItem(volumeField);
	fTargets.AddItem(targetField);
	fLinks.AddItem(linkField);
	fLaunches.AddItem(launchField);
	fActives.AddItem(activeBox);
	fDeletes.AddItem(deleteBox);

	fRows->AddChild(volumeField);
	fRows->AddChild(targetField);
	fRows->AddChild(linkField);
	fRows->AddChild(launchField);
	fRows->AddChild(activeBox);
	fRows->AddChild(deleteBox);
}

void TW_window::New()
{
	AddRow("", "", "", "", false);
	Update();
}

void TW_window::DeleteItems()
{
	for (int32 i = fVolumes.CountItems() - 1; i >= 0; i--) {
		if (box_at(fDeletes, i)->Value() != B_CONTROL_ON)
			continue;
		BView* row[] = {box_at(fDeletes, i), box_at(fActives, i), text_at(fVolumes, i),
			text_at(fTargets, i), text_at(fLinks, i), text_at(fLaunches, i)};
		for (BView* control : row)
			control->RemoveSelf();
		for (BView* control : row)
			delete control;
		for (BList* column : {&fDeletes, &fActives, &fVolumes, &fTargets, &fLinks, &fLaunches})
			column->RemoveItem(i);
		fRowTop -= kRowHeight;
		fContentHeight -= kRowHeight;
		for (int32 below = i; below < fVolumes.CountItems(); below++) {
			BView* moved[] = {box_at(fDeletes, below), box_at(fActives, below),
				text_at(fVolumes, below), text_at(fTargets, below), text_at(fLinks, below),
				text_at(fLaunches, below)};
			for (BView* control : moved)
				control->MoveBy(0, -kRowHeight);
		}
	}
	Update();
}

void TW_window::Update()
{
	float visible = Frame().Height() - kChrome;
	fRows->ResizeTo(kRowsWidth, fContentHeight);
	fScrollView->FrameResized(kRowsWidth, fContentHeight);
	FitScrollBar(visible);
	SetSizeLimits(kWindowWidth, kWindowWidth, kChrome, fContentHeight + kChrome);
	ResizeTo(kWindowWidth, fContentHeight + kChrome);
}

void TW_window::FitScrollBar(float visible)
{
	if (fScrollBar == nullptr)
		return;
	// With no rows, or fewer than the window shows, there is nothing to
	// scroll: the range is the one position 0 and the knob fills the bar.
	float hidden = std::max(0.0f, fContentHeight - visible);
	float proportion = fContentHeight > 0 ? std::min(1.0f, visible / fContentHeight) : 1.0f;
	fScrollBar->SetRange(0, hidden);
	fScrollBar->SetProportion(proportion);
	fScrollBar->SetSteps(10, visible);
}

void TW_window::FrameResized(float newWidth, float newHeight)
{
	FitScrollBar(newHeight - kChrome);
}

void TW_window::Zoom(BPoint origin, float width, float height)
{
	ResizeTo(Bounds().right, std::min(height, fContentHeight + kChrome));
}

void TW_window::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kAboutCommand:
			About();
			break;
		case kNewCommand:
			New();
			break;
		case kBootCommand:
			AddToBootscript();
			break;
		case kDeleteCommand:
			DeleteItems();
			SaveOrWarn();
			break;
		case kCheckCommand:
			SaveOrWarn();
			break;
		case kApplyCommand:
			Save();
			break;
		default:
			message->PrintToStream();
			break;
	}
}

status_t TW_window::Save()
{
	BMessage settings(0);
	settings.AddRect("winrect", Frame());
	for (int32 i = 0; i < fVolumes.CountItems(); i++) {
		settings.AddString("vol", text_at(fVolumes, i)->Text());
		settings.AddString("target", text_at(fTargets, i)->Text());
		settings.AddString("link", text_at(fLinks, i)->Text());
		settings.AddString("launch", text_at(fLaunches, i)->Text());
		settings.AddBool("active", box_at(fActives, i)->Value() != B_CONTROL_OFF);
	}
	settings.AddFloat("scrollbar", fScrollBar != nullptr ? fScrollBar->Value() : 0);

	status_t status = KeepDamagedSettings();
	if (status == B_OK)
		status = SaveSettings(settings);
	if (status != B_OK) {
		// The rules on screen are not in force until a save works: say so.
		BPath path;
		SettingsPath(&path);
		fprintf(stderr, "Tarnwick: could not save the rules to %s: %s\n",
			path.Path() != nullptr ? path.Path() : kSettingsName, strerror(status));
	}
	return status;
}

void TW_window::SaveOrWarn()
{
	status_t status = Save();
	if (status == B_OK)
		return;
	// The user changed a rule and expects it in force at once; a line on
	// standard error is not where they look.
	BString text("Could not save the rules:\n");
	text += strerror(status);
	BAlert* alert = new BAlert("", text.String(), "OK", nullptr, nullptr, B_WIDTH_AS_USUAL,
		B_WARNING_ALERT);
	alert->Go();
}

status_t TW_window::KeepDamagedSettings()
{
	if (fDamaged.InitCheck() != B_OK)
		return B_OK;
	BPath settingsPath;
	SettingsPath(&settingsPath);
	const char* shown = settingsPath.Path() != nullptr ? settingsPath.Path() : kSettingsName;
	BPath kept;
	status_t status = KeepDamagedCopy(&fDamaged, &kept);
	if (status != B_OK) {
		// Saving now would lose what the rows do not show: not until a copy
		// is kept.
		fprintf(stderr, "Tarnwick: could not keep a copy of the damaged settings file %s: %s\n",
			shown, strerror(status));
		return status;
	}
	fprintf(stderr, "Tarnwick: the settings file %s could not be read whole; a copy of it is "
		"kept as %s\n", shown, kept.Path());
	fDamaged.Unset();
	return B_OK;
}

void TW_window::About()
{
	BAlert* alert = new BAlert("", kAboutText, "Yeah?", nullptr, nullptr, B_WIDTH_AS_USUAL,
		B_INFO_ALERT);
	alert->Go();
}

void TW_window::Quit()
{
	if (be_app != nullptr)
		be_app->PostMessage(B_QUIT_REQUESTED);
	Save();
	BWindow::Quit();
}

void TW_window::AddToBootscript()
{
	app_info info;
	if (be_app == nullptr || be_app->GetAppInfo(&info) != B_OK)
		return;
	BEntry program(&info.ref, false);
	BPath programPath;
	if (program.GetPath(&programPath) != B_OK)
		return;
	status_t status = AddProgramToBootScript(programPath.Path());
	if (status != B_OK)
		ShowBootScriptFailure(status);
}

void TW_window::ShowBootScriptFailure(status_t status)
{
	// The user pressed the button to have the program start at login; that
	// it will not must be said where they look.
	BString text("Could not add Tarnwick to the boot script:\n");
	text += strerror(status);
	BAlert* alert = new BAlert("", text.String(), "OK", nullptr, nullptr, B_WIDTH_AS_USUAL,
		B_WARNING_ALERT);
	alert->Go();
}
