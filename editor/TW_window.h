// The rule editor: one window that shows the rules as rows of four text
// fields (volume, target, link, launch command) and two check boxes (active,
// delete), with buttons for the about box, a new row and the boot script.
//
// The agent builds the window on its own thread and shows it; from then on
// everything here runs on the window's thread. The editor shares nothing with
// the agent but the settings file, which every save rewrites, and the quit
// request it posts when it closes.
#ifndef TW_TW_WINDOW_H
#define TW_TW_WINDOW_H

#include "TW_merge.h"

#include <File.h>
#include <List.h>
#include <String.h>
#include <Window.h>

#include <memory>
#include <vector>

class BButton;
class BMessage;
class BScrollBar;
class BScrollView;
class BStringView;
class BView;
class RuleSet;
class SettingsWatch;

class TW_window : public BWindow {
public:
	// Builds the window from the settings file: its rows, its saved position
	// and scroll offset, and a height that shows all rows.
	TW_window();
	~TW_window() override;

	// Shows the window; once its thread runs, the window follows the
	// settings file and shows the rules as they are there whenever another
	// writer changes them (TW_merge.h).
	void Show() override;

	void MessageReceived(BMessage* message) override;
	// The user closed the window: ends the program, saving the rules.
	void Quit() override;
	void FrameResized(float newWidth, float newHeight) override;
	// The user moved the window: from now on saves write where it is.
	void FrameMoved(BPoint newPosition) override;
	void Zoom(BPoint origin, float width, float height) override;
	// The focus moved: the state line tells about the focused row.
	void FocusChanged(BView* focus) override;

	// Adds an empty row below the last one.
	void New();
	// Removes every row whose delete box is ticked and closes the gaps.
	void DeleteItems();
	// Fits the rows panel, the size limits, the window and the scroll bar to
	// the number of rows.
	void Update();
	// Writes the rows, the window's frame and the scroll offset to the
	// settings file: under the writers' lock it reads the file again, merges
	// the rows with the rules there (TW_merge.h) and writes the result, with
	// every field the rows do not show kept as read. A failure is reported on
	// standard error. Before the
	// first save over a settings file that did not read whole, a copy of it
	// is kept beside it (Halvorn.Tarnwick.damaged, numbered when that name is
	// taken); when no copy can be made nothing is saved.
	status_t Save();
	void About();
	// What the state line says about a row's rule: linked (where, to what),
	// inactive, volume not mounted, or not linked and why, as
	// "tarnwick-rules check" finds it.
	static BString StateText(const Rule& rule);
	// Adds this program to the user's boot script (AddProgramToBootScript in
	// TW_bootscript.h); a failure that leaves the line out is also shown in
	// an alert.
	void AddToBootscript();

private:
	void AddRow(const char* volume, const char* target, const char* link, const char* launch,
		bool active);
	// The six controls of a row, made with its values but not yet added.
	void MakeRow(const Rule& rule, BView* controls[6]) const;
	// The rows as they are now: what they show, and what they were read as.
	std::vector<TW_row> RowsNow() const;
	// Replaces the rows with merged ones, keeping the controls of the rows
	// that stay (and with them the focus and what was typed).
	void ShowRows(const std::vector<TW_row>& rows);
	// The settings file changed: the rows take the rules as they are there.
	void ReloadSettings();
	// After a save that failed: the boxes and the deleted rows show the
	// file's state again; typed text stays.
	void ShowFileState();
	// The index of the row that holds view, or -1.
	int32 RowOf(const BView* view) const;
	// Shows the state of the focused row in the state line; with no row
	// focused the line keeps what it says.
	void UpdateStateLine();
	// The agent rewrites its state file in place and keeps it open: a change
	// of its links is a B_STAT_CHANGED of that file for the write itself
	// (B_WATCH_INTERIM_STAT), which is watched while the file is there (its
	// making and removal come through the settings directory's watch).
	void FollowStateFile();
	bool IsStateFileChange(const BMessage* message) const;
	// Range, proportion and steps for a visible height of the rows.
	void FitScrollBar(float visible);
	// Save for a change the user made in the window: a failure is also shown
	// in an alert. Saves made on the way out never show one, so that no box
	// holds up a quit.
	void SaveOrWarn();
	// An alert saying that the boot script line could not be added, and why.
	void ShowBootScriptFailure(status_t status);
	// Before the first save over a damaged settings file, keeps a copy of it
	// (KeepDamagedCopy) and says so on standard error; B_OK at once when the
	// file read cleanly or a copy is kept already.
	status_t KeepDamagedSettings();

	// The six columns: the controls at index i of each make row i.
	BList fVolumes;
	BList fTargets;
	BList fLinks;
	BList fLaunches;
	BList fActives;
	BList fDeletes;
	// Top of the last row, and the height of all rows together.
	float fRowTop;
	float fContentHeight;
	BView* fLabels;
	BView* fRows;
	BView* fButtons;
	BScrollView* fScrollView;
	BScrollBar* fScrollBar;
	BButton* fAbout;
	BButton* fNew;
	// One line in the buttons strip, between "Add to UserBootscript" and
	// "New".
	BStringView* fState;
	// While rows are being rebuilt the focus hook leaves the state line be.
	bool fRebuilding = false;
	// The frame the settings file gave. While the user has not moved the
	// window, a window put elsewhere to be on screen saves this one, so
	// that a monitor that comes back gets the window back.
	BRect fSavedFrame;
	bool fHaveSavedFrame = false;
	bool fUserMoved = false;
	// The settings file as opened at construction when it did not read
	// whole; unset once a copy of it is kept, or when it read cleanly.
	BFile fDamaged;
	// Per row: whether it is a rule of the file, and as what it was last read
	// or saved (TW_row::shown holds only the values the row does not show).
	std::vector<TW_row> fRecords;
	// The rules of the rows deleted since the last save, as last read.
	std::vector<Rule> fDeleted;
	std::unique_ptr<SettingsWatch> fWatch;
	node_ref fStateNode;
	bool fStateWatched = false;
};

#endif
