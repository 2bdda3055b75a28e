// The rule editor window: building it from the settings file, adding and
// deleting rows, fitting its height and scroll bar to the rows, and its
// commands: the about box, closing and the boot script. Its save is
// TW_windowSave.cpp, its state line TW_windowState.cpp.
#include "TW_window.h"

#include "RuleSet.h"
#include "TW_bootscript.h"
#include "TW_settings.h"
#include "TW_state.h"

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
#include <Node.h>
#include <NodeMonitor.h>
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
	kApplyCommand = 0x6170706C,   // 'appl'
	// Posted to itself by Show: the window's thread runs.
	kWatchCommand = 0x5F545757    // '_TWW'
};

const char* const kBootScriptAdded =
	"Added to UserBootscript: Tarnwick starts at your next login.";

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
	"Project: " TW_DOCDIR "/README.md\n";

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
		const char* tip;
	} kHeadings[] = {
		{"Volume", BRect(10, -4, 100, 16), "Volume: the filesystem's label, as "
			"\"lsblk -o LABEL\" shows it, or UUID=... with its UUID, as \"lsblk -o UUID\" "
			"shows it"},
		{"Target", BRect(110, -4, 300, 16), "Target: what the link points to, stored in "
			"the link as typed: a full path such as /media/you/Stick/Pictures"},
		{"Link", BRect(310, -4, 500, 16), "Link: the full path where the link is made, in "
			"a folder that exists; \"~\" is not your home folder here"},
		{"Launch", BRect(510, -4, 700, 16), "Launch: a shell command run when the volume is "
			"mounted; may be empty"},
		{"Active", BRect(700, -4, 755, 16), "Active: the rule makes its link while the "
			"volume is mounted; ticking saves at once"},
		{"Delete", BRect(740, -4, 795, 16), "Delete: ticking removes the rule at once"},
	};
	for (const auto& heading : kHeadings) {
		BStringView* label = new BStringView(heading.frame, heading.text, heading.text,
			B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
		label->SetToolTip(heading.tip);
		fLabels->AddChild(label);
	}

	fRowTop = -kRowHeight;
	fContentHeight = 0;

	// One row per "vol" value; a value missing from another field shows
	// empty (inactive).
	RuleSet rules(settings);
	for (const Rule& rule : rules.Rules()) {
		AddRow(rule.volume.c_str(), rule.target.c_str(), rule.link.c_str(),
			rule.launch.c_str(), rule.active);
		TW_row& record = fRecords.back();
		record.shown = rule;
		record.inFile = true;
		record.base = rule;
	}
	if (fVolumes.IsEmpty())
		AddRow("", "", "", "", false);

	fAbout = new BButton(BRect(5, 10, 65, 30), "about", "About", new BMessage(kAboutCommand),
		B_FOLLOW_LEFT | B_FOLLOW_TOP, kRowFlags);
	fNew = new BButton(BRect(718, 10, 778, 30), "new", "New", new BMessage(kNewCommand),
		B_FOLLOW_LEFT | B_FOLLOW_TOP, kRowFlags);
	fButtons->AddChild(fAbout);
	fButtons->AddChild(fNew);
	// The focus goes from left to right: the script button comes before
	// "New" among the strip's children.
	fButtons->AddChild(new BButton(BRect(75, 10, 205, 30), "script", "Add to UserBootscript",
		new BMessage(kBootCommand), B_FOLLOW_LEFT | B_FOLLOW_TOP, kRowFlags), fNew);
	fState = new BStringView(BRect(215, 10, 708, 30), "state", "", B_FOLLOW_LEFT | B_FOLLOW_TOP,
		B_WILL_DRAW);
	fButtons->AddChild(fState, fNew);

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
	if (settings.FindRect("winrect", &savedFrame) == B_OK) {
		MoveTo(savedFrame.left, savedFrame.top);
		fSavedFrame = savedFrame;
		fHaveSavedFrame = true;
	}
	ResizeTo(kWindowWidth, fContentHeight + kChrome);
	SetSizeLimits(kWindowWidth, kWindowWidth, kChrome, fContentHeight + kChrome);

	float scrolled;
	if (fScrollBar != nullptr && settings.FindFloat("scrollbar", &scrolled) == B_OK)
		fScrollBar->SetValue(scrolled);
}

TW_window::~TW_window() = default;

void TW_window::MakeRow(const Rule& rule, BView* controls[6]) const
{
	// Row top is where the next row starts; ShowRows moves rows made
	// elsewhere into place.
	float top = fRowTop;
	float bottom = top + kRowHeight;
	const uint32 mode = B_FOLLOW_LEFT | B_FOLLOW_TOP;
	controls[0] = new BTextControl(BRect(0, top, 100, bottom), "volume", nullptr,
		rule.volume.c_str(), nullptr, mode, kRowFlags);
	controls[1] = new BTextControl(BRect(100, top, 300, bottom), "target", nullptr,
		rule.target.c_str(), nullptr, mode, kRowFlags);
	controls[2] = new BTextControl(BRect(300, top, 500, bottom), "link", nullptr,
		rule.link.c_str(), nullptr, mode, kRowFlags);
	controls[3] = new BTextControl(BRect(500, top, 700, bottom), "launch", nullptr,
		rule.launch.c_str(), nullptr, mode, kRowFlags);
	BCheckBox* activeBox = new BCheckBox(BRect(720, top, 755, bottom), "active", "",
		new BMessage(kCheckCommand), mode, kRowFlags);
	BCheckBox* deleteBox = new BCheckBox(BRect(760, top, 795, bottom), "delete", "",
		new BMessage(kDeleteCommand), mode, kRowFlags);
	activeBox->SetValue(rule.active ? B_CONTROL_ON : B_CONTROL_OFF);
	deleteBox->SetValue(B_CONTROL_OFF);
	controls[4] = activeBox;
	controls[5] = deleteBox;
}

void TW_window::AddRow(const char* volume, const char* target, const char* link,
	const char* launch, bool active)
{
	fRowTop += kRowHeight;
	fContentHeight += kRowHeight;
	Rule rule;
	rule.volume = volume;
	rule.target = target;
	rule.link = link;
	rule.launch = launch;
	rule.active = active;
	BView* controls[6];
	MakeRow(rule, controls);

	BList* columns[] = {&fVolumes, &fTargets, &fLinks, &fLaunches, &fActives, &fDeletes};
	for (int column = 0; column < 6; column++)
		columns[column]->AddItem(controls[column]);
	for (BView* control : controls)
		fRows->AddChild(control);
	fRecords.push_back(TW_row());
}

std::vector<TW_row> TW_window::RowsNow() const
{
	std::vector<TW_row> rows = fRecords;
	for (int32 i = 0; i < fVolumes.CountItems(); i++) {
		Rule& shown = rows[static_cast<size_t>(i)].shown;
		shown.volume = text_at(fVolumes, i)->Text();
		shown.target = text_at(fTargets, i)->Text();
		shown.link = text_at(fLinks, i)->Text();
		shown.launch = text_at(fLaunches, i)->Text();
		shown.active = box_at(fActives, i)->Value() != B_CONTROL_OFF;
	}
	return rows;
}

void TW_window::ShowRows(const std::vector<TW_row>& rows)
{
	fRebuilding = true;
	BList* columns[] = {&fVolumes, &fTargets, &fLinks, &fLaunches, &fActives, &fDeletes};
	int32 oldCount = fVolumes.CountItems();
	// The same rows as before: only their values can differ, and the window
	// keeps its size and scroll position.
	bool same = static_cast<int32>(rows.size()) == oldCount;
	for (size_t k = 0; same && k < rows.size(); k++)
		same = rows[k].from == static_cast<int32>(k);

	std::vector<bool> kept(static_cast<size_t>(oldCount), false);
	for (const TW_row& row : rows) {
		if (row.from >= 0)
			kept[static_cast<size_t>(row.from)] = true;
	}

	// The controls of the rows that stay, in their order; the rows that go
	// leave the panel.
	std::vector<BView*> fresh[6];
	for (int32 i = 0; i < oldCount; i++) {
		if (kept[static_cast<size_t>(i)])
			continue;
		for (BList* column : columns) {
			BView* control = static_cast<BView*>(column->ItemAt(i));
			control->RemoveSelf();
			delete control;
		}
	}

	// Rows keep their relative order, so a new row goes in before the
	// controls of the next row that stays, and the panel's children stay in
	// the order of the rows on screen.
	std::vector<BView*> nextKept(rows.size() + 1, nullptr);
	for (size_t k = rows.size(); k-- > 0;) {
		nextKept[k] = rows[k].from >= 0
			? static_cast<BView*>(fVolumes.ItemAt(rows[k].from)) : nextKept[k + 1];
	}
	fRowTop = -kRowHeight;
	for (size_t k = 0; k < rows.size(); k++) {
		const TW_row& row = rows[k];
		fRowTop += kRowHeight;
		BView* controls[6];
		if (row.from >= 0) {
			for (int column = 0; column < 6; column++)
				controls[column] = static_cast<BView*>(columns[column]->ItemAt(row.from));
			BTextControl* fields[] = {static_cast<BTextControl*>(controls[0]),
				static_cast<BTextControl*>(controls[1]), static_cast<BTextControl*>(controls[2]),
				static_cast<BTextControl*>(controls[3])};
			const std::string* values[] = {&row.shown.volume, &row.shown.target,
				&row.shown.link, &row.shown.launch};
			for (int field = 0; field < 4; field++) {
				if (*values[field] != fields[field]->Text())
					fields[field]->SetText(values[field]->c_str());
			}
			static_cast<BCheckBox*>(controls[4])->SetValue(
				row.shown.active ? B_CONTROL_ON : B_CONTROL_OFF);
			for (BView* control : controls)
				control->MoveTo(control->Frame().left, fRowTop);
		} else {
			MakeRow(row.shown, controls);
			for (BView* control : controls)
				fRows->AddChild(control, nextKept[k + 1]);
		}
		for (int column = 0; column < 6; column++)
			fresh[column].push_back(controls[column]);
	}
	for (int column = 0; column < 6; column++) {
		columns[column]->MakeEmpty();
		for (BView* control : fresh[column])
			columns[column]->AddItem(control);
	}
	fContentHeight = kRowHeight * static_cast<float>(rows.size());

	fRecords = rows;
	for (TW_row& record : fRecords)
		record.from = -1;
	if (!same)
		Update();
	fRebuilding = false;
	UpdateStateLine();
}

void TW_window::ReloadSettings()
{
	BMessage settings;
	status_t status = LoadSettings(&settings);
	// A file that does not read whole is left alone until a save keeps a
	// copy of it; what the rows show stays as it is.
	if (status != B_OK && status != B_ENTRY_NOT_FOUND)
		return;
	RuleSet file(settings);
	ShowRows(TW_merge(RowsNow(), fDeleted, file.Rules()));
}

void TW_window::ShowFileState()
{
	for (int32 i = 0; i < fVolumes.CountItems(); i++) {
		const TW_row& record = fRecords[static_cast<size_t>(i)];
		if (record.inFile)
			box_at(fActives, i)->SetValue(record.base.active ? B_CONTROL_ON : B_CONTROL_OFF);
	}
	fDeleted.clear();
	ReloadSettings();
}

void TW_window::Show()
{
	BWindow::Show();
	PostMessage(kWatchCommand);
}

int32 TW_window::RowOf(const BView* view) const
{
	if (view == nullptr)
		return -1;
	const BList* columns[] = {&fVolumes, &fTargets, &fLinks, &fLaunches, &fActives, &fDeletes};
	for (const BList* column : columns) {
		for (int32 i = 0; i < column->CountItems(); i++) {
			if (column->ItemAt(i) == view)
				return i;
		}
	}
	return -1;
}

void TW_window::FocusChanged(BView* focus)
{
	if (!fRebuilding)
		UpdateStateLine();
}

void TW_window::New()
{
	AddRow("", "", "", "", false);
	Update();
}

void TW_window::DeleteItems()
{
	// The focus in a deleted row goes to the same control of the row that
	// takes its place, or of the last row.
	BList* columns[] = {&fVolumes, &fTargets, &fLinks, &fLaunches, &fActives, &fDeletes};
	int32 focusRow = RowOf(CurrentFocus());
	int focusColumn = -1;
	for (int column = 0; focusRow >= 0 && column < 6; column++) {
		if (columns[column]->ItemAt(focusRow) == CurrentFocus())
			focusColumn = column;
	}
	int32 focusTo = -1;
	fRebuilding = true;
	for (int32 i = fVolumes.CountItems() - 1; i >= 0; i--) {
		if (box_at(fDeletes, i)->Value() != B_CONTROL_ON)
			continue;
		if (i == focusRow)
			focusTo = i;
		else if (focusTo > i)
			focusTo--;
		BView* row[] = {box_at(fDeletes, i), box_at(fActives, i), text_at(fVolumes, i),
			text_at(fTargets, i), text_at(fLinks, i), text_at(fLaunches, i)};
		for (BView* control : row)
			control->RemoveSelf();
		for (BView* control : row)
			delete control;
		for (BList* column : {&fDeletes, &fActives, &fVolumes, &fTargets, &fLinks, &fLaunches})
			column->RemoveItem(i);
		// A rule of the file stays deleted when the file is merged again.
		if (fRecords[static_cast<size_t>(i)].inFile)
			fDeleted.push_back(fRecords[static_cast<size_t>(i)].base);
		fRecords.erase(fRecords.begin() + i);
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
	fRebuilding = false;
	Update();
	if (focusTo >= 0 && !fVolumes.IsEmpty()) {
		focusTo = std::min(focusTo, fVolumes.CountItems() - 1);
		static_cast<BView*>(columns[focusColumn]->ItemAt(focusTo))->MakeFocus();
	}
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

void TW_window::FrameMoved(BPoint newPosition)
{
	fUserMoved = true;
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
		case kWatchCommand:
			if (fWatch == nullptr) {
				fWatch = std::make_unique<SettingsWatch>(this);
				fWatch->Start();
				FollowStateFile();
				// A change between the construction and now counts too.
				ReloadSettings();
			}
			break;
		case B_NODE_MONITOR: {
			// The agent's state file, beside the settings file in the
			// directory watched: the links changed.
			const char* name = nullptr;
			if (message->FindString("name", &name) == B_OK && strcmp(name, kStateName) == 0) {
				FollowStateFile();
				UpdateStateLine();
			} else if (IsStateFileChange(message))
				UpdateStateLine();
			else if (fWatch != nullptr && fWatch->Changed(message))
				ReloadSettings();
			break;
		}
		default:
			message->PrintToStream();
			break;
	}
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
	if (status != B_OK) {
		ShowBootScriptFailure(status);
		return;
	}
	// Nothing else shows that the press did something.
	fState->SetText(kBootScriptAdded);
	fState->SetToolTip(kBootScriptAdded);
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
