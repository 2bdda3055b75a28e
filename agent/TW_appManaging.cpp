// The link agent: the one instance that manages the links, and the hand-over
// of the links' lock between instances.
#include "TW_app.h"

#include "TW_appPrivate.h"
#include "TW_report.h"
#include "TW_settings.h"
#include "TW_state.h"

#include <Entry.h>
#include <File.h>
#include <Messenger.h>
#include <Path.h>

#include <string.h>

void TW_app::WaitToManage(status_t reason)
{
	if (reason == B_BUSY) {
		TW_report::Write("Another Tarnwick is running and manages the links; "
			"this one makes none.\n");
		fSaidAnother = true;
	} else {
		ReportLockProblem(reason);
	}
	// When that one ends, or the lock can be made, this one takes over.
	fLinkLock->AcquireWhenFree(BMessenger(this), kManageLinks);
}

void TW_app::ReportLockProblem(status_t reason)
{
	if (fReportedLock)
		return;
	fReportedLock = true;
	BPath lockPath;
	BPath directory;
	ManagerLockPath(&lockPath);
	lockPath.GetParent(&directory);
	BEntry atPath(lockPath.Path(), false);
	BEntry settings(directory.Path(), true);
	const char* shown = lockPath.Path() != nullptr ? lockPath.Path() : "";
	// No settings directory yet (a new account, or one moved away) is no
	// fault: there are no rules, and the lock is taken once it is there.
	if (reason == B_ENTRY_NOT_FOUND && !settings.Exists()) {
		fReportedLock = false;
		return;
	}
	if (atPath.IsSymLink() || atPath.IsDirectory()
		|| (atPath.Exists() && !atPath.IsFile())) {
		const char* what = atPath.IsSymLink() ? "a symbolic link"
			: atPath.IsDirectory() ? "a directory" : "something that is not a regular file";
		TW_report report(TW_report::kFailure);
		report.OnStandardError();
		report.Printf("Tarnwick: cannot take the lock '%s': %s stands there; this one "
			"makes no links until it is gone.\n", shown, what);
	} else {
		TW_report report(TW_report::kFailure);
		report.OnStandardError();
		report.Printf("Tarnwick: cannot take the lock '%s': %s; this one makes no links "
			"until it can.\n", shown, strerror(reason));
	}
}

void TW_app::StartManaging()
{
	fManaging = true;
	// A manager that ended normally took its state file with it: one that is
	// there now lists the links of one that was killed. It stays until this
	// one publishes its own, so a kill during the healing loses nothing.
	BMessage previous;
	bool killedBefore = LoadState(&previous) == B_OK;

	fRoster = new BVolumeRoster();
	status_t status = fRoster->StartWatching(BMessenger(this));
	bool watchingMounts = status == B_OK;
	if (!watchingMounts) {
		error_check("\nCould not start BVolumeRoster... ", status);
		Quit();
	}

	BFile file;
	ReadSettings(&file);
	fSettingsWatch = new SettingsWatch(this);
	fSettingsWatch->Start();
	// A settings file replaced after it was read but before the watch began
	// would go unnoticed: the file the watch follows is read again then.
	if (!fSettingsWatch->Follows(file))
		ReadSettings();

	FollowVolumes(true);
	if (killedBefore)
		HealLinks(previous);
	fHealing = killedBefore;
	InitLinks(true, false);
	fHealing = false;

	// Without the mount watch the program ends once this start-up is done,
	// and the loop ends without calling QuitRequested, which would remove
	// the links: they go here instead, since nothing would remove them on
	// unmount.
	if (!watchingMounts) {
		RemoveLinks();
		fState.Remove();
	} else {
		PublishLinks(true);
	}
}

bool TW_app::KeepLock()
{
	status_t status = fLinkLock->Reassert();
	// Held where the path now leads, or no lock can be made there (a
	// directory or a link in its place): this one goes on managing, so that
	// exactly one does.
	if (status != B_BUSY)
		return true;
	// Another instance took the lock at its new place: it manages now.
	// Its state file is its own.
	RemoveLinks();
	fLinksChanged = false;
	fManaging = false;
	// Mounts are no longer followed: what was seen may be gone, its device
	// another volume's, by the time this one manages again.
	fKnownVolumes.clear();
	delete fSettingsWatch;
	fSettingsWatch = nullptr;
	delete fRoster;
	fRoster = nullptr;
	// The next roster is told again what to follow.
	fFollowing = false;
	WaitToManage(B_BUSY);
	return false;
}
