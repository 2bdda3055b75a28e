// The link agent: start-up, the status report, the dispatch of mount,
// unmount and settings notifications, a rule's links for a mounted volume,
// the re-apply of changed rules, the state it publishes and its
// notifications. Making and removing links, healing a killed run's links,
// the managers' lock and the rules' commands have files of their own
// (TW_app*.cpp).
#include "TW_app.h"

#include "TW_appPrivate.h"
#include "TW_match.h"
#include "TW_report.h"
#include "TW_settings.h"
#include "TW_state.h"
#include "TW_window.h"

#include <AppDefs.h>
#include <Messenger.h>
#include <NodeMonitor.h>
#include <Notification.h>
#include <Path.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>

const char* const kAppSignature = "application/x-Halvorn.Tarnwick";

const char* const kUsageText =
	"\nSyntax:  Tarnwick [-background]\n"
	"Tarnwick 1.0.0, by Halvorn: links to your things on a volume while it is mounted.\n"
	"Contact: see 'man tarnwick' and " TW_DOCDIR "/README.md.\n"
	"\n";

TW_app::TW_app(bool background)
	: BApplication(kAppSignature),
	  fRoster(nullptr),
	  fMountedLinks(nullptr),
	  fLinksChanged(false),
	  fBackground(background),
	  fWindow(nullptr),
	  fWindowThread(-1),
	  fSettings(new BMessage()),
	  fLinkLock(nullptr),
	  fManaging(false),
	  fSaidAnother(false),
	  fReportedLock(false),
	  fSettingsWatch(nullptr)
{
}

TW_app::~TW_app()
{
	delete fSettings;
	delete fSettingsWatch;
	// Releasing the lock lets a waiting instance manage the links.
	delete fLinkLock;
	delete fRoster;
	if (fMountedLinks != nullptr) {
		for (int32 i = 0; i < fMountedLinks->CountItems(); i++)
			delete static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		delete fMountedLinks;
	}
}

void TW_app::ReadyToRun()
{
	if (!fBackground) {
		fWindow = new TW_window();
		fWindowMessenger = BMessenger(fWindow);
		fWindow->Show();
		fWindowThread = fWindow->Thread();
	}

	fMountedLinks = new BList(10);

	// Several instances may run, typically the one started at login and one
	// opened to edit the rules; only one of them makes links and runs launch
	// commands, or every mount would run each command once per instance and
	// closing the editor would remove links the other still keeps. The lock
	// is the settings file's, so instances that share the rules share it.
	fLinkLock = NewManagerLock();
	status_t status = fLinkLock->TryAcquire();
	if (status != B_OK) {
		WaitToManage(status);
		return;
	}
	StartManaging();
}

void TW_app::error_check(const char* prefix, status_t err)
{
	TW_report report(err == B_OK ? TW_report::kInfo : TW_report::kFailure);
	report.Append(StatusReport(prefix, err).String());
}

BString TW_app::StatusReport(const char* prefix, status_t err)
{
	static const struct {
		status_t code;
		const char* line;
	} kNames[] = {
		{B_OK, "B_OK \n"},
		{B_ERROR, "B_ERROR \n"},
		{B_ENTRY_NOT_FOUND, "B_ENTRY_NOT_FOUND \n"},
		{B_FILE_ERROR, "B_FILE_ERROR \n"},
		{B_NOT_ALLOWED, "B_NOT_ALLOWED \n"},
		{B_DEVICE_FULL, "B_DEVICE_FULL \n"},
		{B_NO_MEMORY, "B_NO_MEMORY \n"},
		{B_BAD_VALUE, "B_BAD_VALUE \n"},
		{B_BUSY, "B_BUSY \n"},
		{B_NO_INIT, "B_NO_INIT \n"},
		{B_PERMISSION_DENIED, "B_PERMISSION_DENIED \n"},
		{B_FILE_EXISTS, "B_FILE_EXISTS \n"},
	};

	BString text(prefix);
	for (const auto& name : kNames) {
		if (name.code == err) {
			text += name.line;
			break;
		}
	}
	if (err != B_OK) {
		text += "(";
		text += strerror(err);
		text += ".)\n";
	}
	return text;
}

void TW_app::InitLinks(bool makeLinks, bool runLaunch)
{
	// The names that active rules give, looked up once: a walk over hundreds
	// of volumes would otherwise visit every rule for each of them.
	RuleNames named(fRules);
	for (const fs_info& info : LinkableVolumes(named)) {
		// VolumeMounted does nothing for a volume that no active rule names.
		if (named.MayName(info.volume_name))
			VolumeMounted(&info, makeLinks, runLaunch);
	}
}

void TW_app::VolumeMounted(const fs_info* info, bool makeLinks, bool runLaunch)
{
	if (!LinkableVolume(*info))
		return;
	char uuid[64];
	ReadVolumeUuid(info->dev, uuid, sizeof(uuid));

	TW_volume* volume = nullptr;
	bool askedMountPoint = false;
	for (auto [i, vol] : RuleWalk(fRules, info->volume_name, uuid)) {
		// What its commands are told, also at its unmount, is the volume as
		// it is now: once it has gone it can no longer be asked.
		if (volume == nullptr) {
			volume = &fKnownVolumes[info->dev];
			*volume = TW_volume();
			volume->name = info->volume_name;
			volume->uuid = uuid;
			volume->device = info->device_name[0] != '\0'
				&& strcmp(info->device_name, "none") != 0 ? info->device_name : "";
		}
		const char* launch;
		const char* unmount;
		bool launches = runLaunch && fSettings->FindString("launch", i, &launch) == B_OK
			&& launch[0] != '\0';
		bool unmounts = fSettings->FindString("unmount", i, &unmount) == B_OK
			&& unmount[0] != '\0';
		// The mount point only for a command, which is told it: a volume
		// whose rules run none costs no look at it. A rule given a command
		// later is re-applied, which asks then.
		if ((launches || unmounts) && !askedMountPoint) {
			char path[B_PATH_NAME_LENGTH];
			volume->mountPoint = fs_mount_point(info->dev, path, sizeof(path)) == B_OK ? path : "";
			askedMountPoint = true;
		}
		if (makeLinks)
			MakeLink(i, info, uuid);
		if (launches)
			RunCommand("launch", i, *volume, launch);
	}
}

void TW_app::PublishLinks(bool always)
{
	// Only the manager's file counts, and only the manager writes it.
	if (!fManaging || !fLinkLock->IsHeld() || (!always && !fLinksChanged))
		return;
	fLinksChanged = false;
	BMessage state(kStateCode);
	for (int32 i = 0; i < fMountedLinks->CountItems(); i++) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->gone)
			continue;
		int64 since = record->made;
		state.AddString("vol", record->volume.volume_name);
		state.AddString("link", record->link);
		state.AddString("target", record->target);
		state.AddData("since", B_INT64_TYPE, &since, sizeof(since));
		// The volume by what survives a reboot, for the healing after a kill.
		state.AddString("volume uuid", record->uuid);
		int64 fsid = record->hasFsid ? static_cast<int64>(record->fsid) : 0;
		state.AddData("volume fsid", B_INT64_TYPE, &fsid, sizeof(fsid));
		state.AddBool("volume has fsid", record->hasFsid);
		record->identity.Archive(&state);
	}
	// A failed write leaves the previous state; the next change tries again.
	if (fState.Save(state) != B_OK)
		fLinksChanged = true;
}

bool TW_app::QuitRequested()
{
	RemoveLinks();
	if (fManaging && fLinkLock->IsHeld())
		fState.Remove();
	if (fWindowThread >= 0) {
		// A quit request from outside (a signal, the end of the session)
		// closes the editor the way its close button does, saving the rules,
		// rather than leaving the process waiting for the user. When the
		// request came from the editor closing, it is closing already and
		// this finds it gone.
		fWindowMessenger.SendMessage(B_QUIT_REQUESTED);
		status_t result;
		wait_for_thread(fWindowThread, &result);
	}
	return true;
}

void TW_app::MessageReceived(BMessage* message)
{
	if (message->what == kCommandEnded) {
		CommandEnded(message);
		return;
	}
	if (message->what == kNotifyFailure) {
		SendNotification(message);
		return;
	}
	if (message->what == kLateLink) {
		AdoptLateLink(message);
		PublishLinks();
		return;
	}
	if (message->what == kManageLinks) {
		status_t reason;
		if (message->FindInt32("error", &reason) == B_OK)
			ReportLockProblem(reason);
		else if (!fManaging && fLinkLock->IsHeld()) {
			if (fSaidAnother) {
				TW_report::Write("The Tarnwick that managed the links has ended; "
					"this one manages them now.\n");
			} else if (fReportedLock) {
				BPath lockPath;
				ManagerLockPath(&lockPath);
				TW_report report;
				report.OnStandardError();
				report.Printf("Tarnwick: took the lock '%s'; this one manages the links "
					"now.\n", lockPath.Path() != nullptr ? lockPath.Path() : "");
			}
			StartManaging();
		}
		return;
	}
	// Only the manager acts on notifications; one still queued when this
	// instance handed over is dropped.
	if (message->what != B_NODE_MONITOR || !fManaging)
		return;
	int32 opcode;
	if (message->FindInt32("opcode", &opcode) != B_OK)
		return;

	// A change of the lock's name, or of the settings directory's own name
	// in the directory above it, may have taken the lock file from its path.
	const char* name;
	if ((opcode == B_ENTRY_CREATED || opcode == B_ENTRY_MOVED || opcode == B_ENTRY_REMOVED)
		&& message->FindString("name", &name) == B_OK) {
		BPath lockPath;
		BPath directory;
		if (ManagerLockPath(&lockPath) == B_OK && lockPath.GetParent(&directory) == B_OK
			&& (strcmp(name, lockPath.Leaf()) == 0 || strcmp(name, directory.Leaf()) == 0)
			&& !KeepLock())
			return;
	}

	switch (opcode) {
		case B_DEVICE_MOUNTED: {
			int32 device;
			fs_info info;
			// The volume as far as its links need it: its removable flag,
			// attributes and sizes are asked by nobody on the way to a link.
			if (message->FindInt32("new device", &device) == B_OK
				&& fs_stat_linkable(device, &info) == 0)
				VolumeMounted(&info, true, true);
			break;
		}
		case B_DEVICE_UNMOUNTED: {
			int32 device;
			if (message->FindInt32("device", &device) == B_OK)
				VolumeUnmounted(device);
			break;
		}
		case B_STAT_CHANGED:
		case B_ENTRY_CREATED:
		case B_ENTRY_MOVED:
		case B_ENTRY_REMOVED:
			// The settings file changed, was replaced or deleted, or a link
			// in its place now leads elsewhere. A deletion re-applies the
			// rules still held.
			if (fSettingsWatch != nullptr && fSettingsWatch->Changed(message))
				SettingsChanged();
			break;
		default:
			break;
	}
	// The event's lines go out first, then the state: the link and its line
	// are what the user waits for. Then the state before the watch is told
	// what to follow: a run killed in between leaves its links recorded.
	fflush(stdout);
	bool linksChanged = fLinksChanged;
	PublishLinks();
	if (linksChanged)
		FollowVolumes(false);
}

void TW_app::FollowVolumes(bool rulesChanged)
{
	if (fRoster == nullptr)
		return;
	// A save that changed other fields than the rules' volumes (every save
	// in the editor) gives the same names in the same order: the names
	// followed stay as they are, and only the devices are looked at.
	if (rulesChanged) {
		size_t walked = 0;
		for (auto [i, vol] : RuleWalk(fRules)) {
			if (walked == fWalkedNames.size() || fWalkedNames[walked] != vol) {
				walked = fWalkedNames.size() + 1;
				break;
			}
			walked++;
		}
		rulesChanged = walked != fWalkedNames.size();
	}
	std::vector<int32> devices;
	for (int32 i = 0; i < fMountedLinks->CountItems(); i++) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->volume.flags != 0)
			devices.push_back(record->volume.dev);
	}
	std::sort(devices.begin(), devices.end());
	devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
	if (!rulesChanged) {
		if (fFollowing && devices == fFollowed.devices)
			return;
		fFollowed.devices = std::move(devices);
	} else {
		volume_interest interest;
		fWalkedNames.clear();
		for (auto [i, vol] : RuleWalk(fRules)) {
			fWalkedNames.emplace_back(vol);
			// A "UUID=" text is a name too: a volume may be labelled so.
			interest.names.push_back(vol);
			if (const char* uuid = RuleUuid(vol); uuid != nullptr && uuid[0] != '\0')
				interest.uuids.push_back(uuid);
		}
		for (auto* list : {&interest.names, &interest.uuids}) {
			std::sort(list->begin(), list->end());
			list->erase(std::unique(list->begin(), list->end()), list->end());
		}
		interest.devices = std::move(devices);
		if (fFollowing && interest == fFollowed)
			return;
		fFollowed = std::move(interest);
	}
	fFollowing = fRoster->FollowVolumes(fFollowed) == B_OK;
}

void TW_app::SettingsChanged()
{
	RemoveLinks();
	ReadSettings();
	FollowVolumes(true);
	InitLinks(true, false);
}

void TW_app::ReadSettings(BFile* file)
{
	LoadSettings(fSettings, file);
	fRules = RuleList(*fSettings);
}

void TW_app::NotifyFailure(int32 rule, const char* volumeName, const char* reason)
{
	bool notify;
	if (fSettings->FindBool("notify", &notify) == B_OK && !notify)
		return;
	BString title("Rule ");
	title += std::to_string(rule + 1).c_str();
	title += " failed on ";
	title += volumeName;
	std::string key = std::string(title.String()) + "\n" + reason;
	if (!fShownFailures[volumeName].insert(key).second)
		return;
	BMessage message(kNotifyFailure);
	message.AddString("title", title);
	message.AddString("content", reason);
	PostMessage(&message);
}

void TW_app::SendNotification(const BMessage* message)
{
	const char* title;
	const char* content;
	if (message->FindString("title", &title) != B_OK
		|| message->FindString("content", &content) != B_OK)
		return;
	// Normal urgency: a critical one stays on screen until dismissed, which a
	// link in the way does not merit.
	BNotification notification(B_IMPORTANT_NOTIFICATION);
	notification.SetTitle(title);
	notification.SetContent(content);
	// Without a session bus nothing is shown, and that is all.
	[[maybe_unused]] status_t status = notification.Send();
}
