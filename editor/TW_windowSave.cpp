// The editor window's save: the rows merged with the file as it is now and
// written under the writers' lock, a damaged file's copy kept first, and a
// failure shown where the user looks.
#include "TW_window.h"

#include "RuleSet.h"
#include "TW_settings.h"

#include <Alert.h>
#include <Path.h>
#include <ScrollBar.h>

#include <stdio.h>
#include <string.h>

status_t TW_window::Save()
{
	// The file as it is now, read under the writers' lock so that no other
	// writer's change comes between the read and the write: the rows take in
	// what others changed, and no rule they did not show is dropped.
	// A file that did not read whole when the window opened is copied first
	// of all: nothing is saved over it until a copy is kept.
	bool copying = fDamaged.InitCheck() == B_OK;
	status_t status = KeepDamagedSettings();
	SettingsWriteLock lock;
	if (status == B_OK)
		status = lock.InitCheck();
	BMessage read;
	if (status == B_OK) {
		// A file damaged since it was read has its copy kept before it is
		// replaced, as one damaged from the start has.
		// (The one copied just now is the file read here.)
		status = LoadSettings(&read, copying ? nullptr : &fDamaged);
		off_t size = 0;
		if (!copying && (status != B_BAD_DATA || fDamaged.GetSize(&size) != B_OK
				|| size == 0))
			fDamaged.Unset();
	}
	if (status == B_OK || status == B_ENTRY_NOT_FOUND) {
		RuleSet file(read);
		ShowRows(TW_merge(RowsNow(), fDeleted, file.Rules()));
		status = B_OK;
	} else if (status == B_BAD_DATA) {
		// What follows the damage is unknown: the rows are written as they
		// are, over a kept copy.
		status = B_OK;
	}

	RuleSet rules(read);
	std::vector<TW_row> rows = RowsNow();
	rules.Rules().clear();
	for (const TW_row& row : rows)
		rules.Rules().push_back(row.shown);
	BMessage& whole = rules.TopLevel();
	whole.what = 0;
	whole.RemoveName("winrect");
	whole.RemoveName("scrollbar");
	bool placed = fHaveSavedFrame && !fUserMoved
		&& (Frame().left != fSavedFrame.left || Frame().top != fSavedFrame.top);
	whole.AddRect("winrect", placed ? fSavedFrame : Frame());
	whole.AddFloat("scrollbar", fScrollBar != nullptr ? fScrollBar->Value() : 0);
	BMessage settings(0);
	if (status == B_OK)
		status = rules.Build(&settings);

	if (status == B_OK)
		status = KeepDamagedSettings();
	if (status == B_OK)
		status = SaveSettings(settings);
	if (status == B_OK) {
		for (size_t i = 0; i < rows.size(); i++) {
			fRecords[i].inFile = true;
			fRecords[i].base = rows[i].shown;
			fRecords[i].shown.carried = rows[i].shown.carried;
		}
		fDeleted.clear();
	}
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
	if (status == B_FILE_TOO_LARGE) {
		char reason[128];
		snprintf(reason, sizeof(reason), "they would make a settings file larger than %d MiB, "
			"more than Tarnwick reads. Nothing was changed.",
			static_cast<int>(kMaxSettingsSize / (1024 * 1024)));
		text += reason;
	} else {
		text += strerror(status);
	}
	BAlert* alert = new BAlert("", text.String(), "OK", nullptr, nullptr, B_WIDTH_AS_USUAL,
		B_WARNING_ALERT);
	alert->Go();
	// What was not saved is not in force: the window shows what is.
	ShowFileState();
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
