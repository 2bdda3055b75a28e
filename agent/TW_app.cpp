// The link agent: start-up, the status report, making and removing links, and
// the dispatch of mount, unmount and settings notifications.
#include "TW_app.h"

#include "TW_match.h"
#include "TW_report.h"
#include "TW_settings.h"
#include "TW_state.h"
#include "TW_window.h"

#include <AppDefs.h>
#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <Messenger.h>
#include <NodeMonitor.h>
#include <Notification.h>
#include <Path.h>

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* const kAppSignature = "application/x-Halvorn.Tarnwick";

// Sent by the links' lock to a waiting instance once it holds the lock.
const uint32 kManageLinks = 'mngr';
// Sent by the platform when a command the agent started has ended.
const uint32 kCommandEnded = 'cmnd';
// A failure to show on the desktop, posted to the agent itself so that it is
// sent once the event that failed has been handled in full.
const uint32 kNotifyFailure = 'ntfy';
// A link that a worker made after the agent stopped waiting for it.
const uint32 kLateLink = 'late';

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
	LoadSettings(fSettings, &file);
	fSettingsWatch = new SettingsWatch(this);
	fSettingsWatch->Start();
	// A settings file replaced after it was read but before the watch began
	// would go unnoticed: the file the watch follows is read again then.
	if (!fSettingsWatch->Follows(file))
		LoadSettings(fSettings);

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

// A recorded link's look, removal and path, each as work with a deadline:
// its directory may lie on a filesystem whose server does not answer. A look
// or removal held past it counts as the link out of reach for now, so that
// it is tried again later (B_NOT_A_DIRECTORY, B_TIMED_OUT).
static bool made_link_stands(const BMadeLink& identity)
{
	auto copy = std::make_shared<BMadeLink>(identity);
	auto stands = std::make_shared<bool>(false);
	std::string key = "stands\n" + std::string(identity.Directory().String()) + "/"
		+ identity.Leaf().String();
	return call_with_server_deadline([copy, stands] {
		*stands = copy->Stands();
		return B_OK;
	}, key.c_str()) == B_OK && *stands;
}

static status_t remove_made_link(const BMadeLink& identity, const char* link)
{
	auto copy = std::make_shared<BMadeLink>(identity);
	return call_with_server_deadline([copy] { return copy->Remove(); },
		("remove\n" + std::string(link)).c_str());
}

// The path of the entry at link, as "BEntry path:" lines give it; empty when
// its directory cannot be looked at.
static std::string entry_path(const char* link)
{
	std::string linkText = link;
	auto found = std::make_shared<std::string>();
	if (call_with_server_deadline([found, linkText] {
			BEntry entry(linkText.c_str(), false);
			BPath path;
			if (entry.GetPath(&path) == B_OK && path.Path() != nullptr)
				*found = path.Path();
			return B_OK;
		}, ("where\n" + linkText).c_str()) != B_OK)
		return std::string();
	return *found;
}

// The record of one removal: of the link, of no link (gone, or not this
// run's), or the failure.
static void report_removal(status_t status, const char* link, const char* volumeName,
	const char* target)
{
	if (status == B_ENTRY_NOT_FOUND) {
		TW_report::Write("No link to REMOVE.\n");
		return;
	}
	TW_report report(status == B_OK ? TW_report::kInfo : TW_report::kFailure);
	if (status == B_OK) {
		report.Printf("SYMLINK REMOVED at '%s'\n", link);
	} else {
		report.Printf("NO SYMLINK REMOVED '%s' ", link);
		report.Append(TW_app::StatusReport("", status).String());
	}
	report.Field("VOLUME", volumeName);
	report.Field("LINK", link);
	report.Field("TARGET", target);
}

void TW_app::HealLinks(const BMessage& previous)
{
	RuleNames named(*fSettings);
	const char* link;
	for (int32 i = 0; previous.FindString("link", i, &link) == B_OK; i++) {
		const char* target;
		const char* vol;
		BMadeLink identity;
		// Only a link the record proves to be the last run's, as it made it,
		// is touched: a record cut short, or a link deleted or replaced
		// since (an older state file, put back), is passed over.
		if (previous.FindString("target", i, &target) != B_OK
			|| previous.FindString("vol", i, &vol) != B_OK
			|| identity.Unarchive(&previous, i) != B_OK || !made_link_stands(identity))
			continue;
		const char* recordedUuid = "";
		previous.FindString("volume uuid", i, &recordedUuid);
		const void* data;
		ssize_t size;
		int64 recordedFsid = 0;
		bool recordedHasFsid = false;
		if (previous.FindData("volume fsid", B_INT64_TYPE, i, &data, &size) == B_OK
			&& size == sizeof(recordedFsid))
			memcpy(&recordedFsid, data, sizeof(recordedFsid));
		previous.FindBool("volume has fsid", i, &recordedHasFsid);

		// A mounted volume for which an active rule makes this very link:
		// the recorded volume where it is mounted, else any other.
		bool found = false;
		fs_info chosen;
		BString chosenUuid;
		for (const fs_info& info : LinkableVolumes()) {
			if (!named.MayName(info.volume_name))
				continue;
			char uuid[64];
			ReadVolumeUuid(info.dev, uuid, sizeof(uuid));
			// A relative link path is taken from the directory the agent
			// was started in, which may not be the killed one's: such a link
			// is made again rather than taken over.
			bool makes = false;
			for (auto [rule, ruleVol] : RuleWalk(*fSettings, info.volume_name, uuid)) {
				const char* ruleLink;
				const char* ruleTarget;
				makes = makes || (fSettings->FindString("link", rule, &ruleLink) == B_OK
					&& fSettings->FindString("target", rule, &ruleTarget) == B_OK
					&& ruleLink[0] == '/' && strcmp(ruleLink, link) == 0
					&& strcmp(ruleTarget, target) == 0);
			}
			if (!makes)
				continue;
			uint64 fsid;
			bool same = recordedUuid[0] != '\0' ? strcmp(uuid, recordedUuid) == 0
				: recordedHasFsid && strcmp(info.volume_name, vol) == 0
					&& fs_volume_fsid(info.dev, &fsid) == B_OK
					&& fsid == static_cast<uint64>(recordedFsid);
			if (!found || same) {
				chosen = info;
				chosenUuid = uuid;
				found = true;
			}
			if (same)
				break;
		}

		auto* record = new TW_link;
		record->link = link;
		record->target = target;
		record->identity = identity;
		int64 since = 0;
		if (previous.FindData("since", B_INT64_TYPE, i, &data, &size) == B_OK
			&& size == sizeof(since))
			memcpy(&since, data, sizeof(since));
		record->made = static_cast<uint32>(since);
		if (found) {
			// This run's now, as if it had made it: no line, no command.
			record->volume = chosen;
			record->uuid = chosenUuid;
			record->hasFsid = fs_volume_fsid(chosen.dev, &record->fsid) == B_OK;
			record->healed = true;
			fMountedLinks->AddItem(record);
			fLinksChanged = true;
			continue;
		}
		status_t status = remove_made_link(record->identity, link);
		report_removal(status, link, vol, target);
		TW_report report;
		report.Printf("BEntry path: %s\n", entry_path(link).c_str());
		if (status == B_OK || status == B_ENTRY_NOT_FOUND) {
			delete record;
			continue;
		}
		// Not removed now (a read-only filesystem, a directory out of
		// reach): it stays this run's, to be tried at each unmount of a
		// volume of its name and when the links go.
		memset(&record->volume, 0, sizeof(record->volume));
		record->volume.dev = -1;
		record->volume.flags = B_FS_IS_PERSISTENT;
		strncpy(record->volume.volume_name, vol, sizeof(record->volume.volume_name) - 1);
		record->uuid = recordedUuid;
		record->unmounted = true;
		fMountedLinks->AddItem(record);
		fLinksChanged = true;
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
	WaitToManage(B_BUSY);
	return false;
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
	RuleNames named(*fSettings);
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

	bool known = false;
	for (auto [i, vol] : RuleWalk(*fSettings, info->volume_name, uuid)) {
		// What its commands are told, also at its unmount, is the volume as
		// it is now: once it has gone it can no longer be asked.
		if (!known) {
			TW_volume& volume = fKnownVolumes[info->dev];
			volume.name = info->volume_name;
			volume.uuid = uuid;
			char path[B_PATH_NAME_LENGTH];
			volume.mountPoint = fs_mount_point(info->dev, path, sizeof(path)) == B_OK ? path : "";
			volume.device = info->device_name[0] != '\0'
				&& strcmp(info->device_name, "none") != 0 ? info->device_name : "";
			known = true;
		}
		if (makeLinks)
			MakeLink(i, info, uuid);
		const char* launch;
		if (runLaunch && fSettings->FindString("launch", i, &launch) == B_OK
			&& launch[0] != '\0')
			RunCommand("launch", i, fKnownVolumes[info->dev], launch);
	}
}

void TW_app::RunCommand(const char* kind, int32 rule, const TW_volume& known,
	const char* command)
{
	// What the command is told about its volume and rule, in its own
	// environment only: the agent's stays as it is. A value that is not
	// known is removed, so that none is inherited from the agent's.
	auto variable = [](const char* name, const char* value) {
		BString entry(name);
		if (value != nullptr && value[0] != '\0') {
			entry += "=";
			entry += value;
		}
		return entry;
	};
	BString volume("TARNWICK_VOLUME=");
	volume += known.name;
	BString mountPoint = variable("TARNWICK_MOUNT_POINT", known.mountPoint.String());
	BString device = variable("TARNWICK_DEVICE", known.device.String());
	BString volumeUuid = variable("TARNWICK_UUID", known.uuid.String());
	const char* value;
	BString link = variable("TARNWICK_LINK",
		fSettings->FindString("link", rule, &value) == B_OK ? value : nullptr);
	BString target = variable("TARNWICK_TARGET",
		fSettings->FindString("target", rule, &value) == B_OK ? value : nullptr);
	const char* environment[] = {volume.String(), mountPoint.String(), device.String(),
		volumeUuid.String(), link.String(), target.String(), nullptr};
	// The agent does not wait for the command: one that runs for minutes
	// must not keep a pulled stick's link standing, nor other sticks from
	// being linked. The platform reaps it and says how it ended.
	BMessage ended(kCommandEnded);
	ended.AddString("command", kind);
	ended.AddInt32("rule", rule + 1);
	ended.AddString("vol", known.name);
	status_t status = start_command(command, environment, BMessenger(this), ended);
	if (status != B_OK) {
		TW_report report(TW_report::kFailure);
		report.OnStandardError();
		report.Printf("Tarnwick: the %s command of rule %d (volume '%s') could not start: %s\n",
			kind, static_cast<int>(rule + 1), known.name.String(), strerror(status));
		report.Field("VOLUME", known.name.String());
		report.Send();
		BString reason("The ");
		reason += kind;
		reason += " command could not start: ";
		reason += strerror(status);
		reason += ".";
		NotifyFailure(rule, known.name.String(), reason.String());
	}
}

void TW_app::RunUnmountCommands(const TW_volume& volume)
{
	// The rules as they stand now, as the removal before read them: a rule
	// whose link was never made (it failed, or the rule came later) still
	// has its command run.
	for (auto [i, vol] : RuleWalk(*fSettings, volume.name.String(), volume.uuid.String())) {
		const char* command;
		if (fSettings->FindString("unmount", i, &command) == B_OK && command[0] != '\0')
			RunCommand("unmount", i, volume, command);
	}
}

void TW_app::CommandEnded(const BMessage* message)
{
	const char* command;
	const char* volume;
	int32 rule;
	if (message->FindString("command", &command) != B_OK
		|| message->FindString("vol", &volume) != B_OK
		|| message->FindInt32("rule", &rule) != B_OK)
		return;
	// A command that did its work says nothing; one that failed is told
	// once, so that a user who wonders why the photos were not copied finds
	// it in the journal.
	int32 value;
	// One record on standard error (a journal entry of priority warning
	// under the systemd user service) and one notification.
	TW_report report(TW_report::kFailure);
	report.OnStandardError();
	report.Field("VOLUME", volume);
	BString reason("The ");
	reason += command;
	reason += " command ";
	if (message->FindInt32("exit status", &value) == B_OK) {
		if (value == 0)
			return;
		report.Printf("Tarnwick: the %s command of rule %d (volume '%s') exited with "
			"status %d\n", command, static_cast<int>(rule), volume, static_cast<int>(value));
		reason += "failed with exit status ";
		reason += std::to_string(value).c_str();
	} else if (message->FindInt32("signal", &value) == B_OK) {
		report.Printf("Tarnwick: the %s command of rule %d (volume '%s') was ended by "
			"signal %d (%s)\n", command, static_cast<int>(rule), volume, static_cast<int>(value),
			strsignal(value));
		reason += "was ended by signal ";
		reason += std::to_string(value).c_str();
		reason += " (";
		reason += strsignal(value);
		reason += ")";
	} else {
		report.Printf("Tarnwick: the %s command of rule %d (volume '%s') could not be waited "
			"for\n", command, static_cast<int>(rule), volume);
		reason += "could not be waited for";
	}
	reason += ".";
	// The message counts rules from 1, as the user does.
	NotifyFailure(rule - 1, volume, reason.String());
}

void TW_app::MakeLink(int32 rule, const fs_info* info, const char* uuid)
{
	const char* target;
	const char* link;
	if (fSettings->FindString("target", rule, &target) != B_OK
		|| fSettings->FindString("link", rule, &link) != B_OK)
		return;

	// A rule without a link path or target (the editor's empty row) does
	// nothing, silently; a directory that is not there is not reported on
	// standard output either, but shown on the desktop.
	if (link[0] == '\0' || target[0] == '\0')
		return;
	// The checks and the link itself are work for a worker: the paths may
	// lead into a FUSE or network filesystem whose server does not answer.
	// A link made after the agent stopped waiting comes back to it as a
	// message (AdoptLateLink).
	enum class Missing { kNothing, kLinkDirectory, kTargetDirectory };
	struct Made {
		Missing missing = Missing::kNothing;
		status_t status = B_ERROR;
		BMadeLink identity;
	};
	auto made = std::make_shared<Made>();
	std::string linkText = link;
	std::string targetText = target;
	std::string key = "link\n" + linkText + "\n" + targetText;
	status_t call = call_with_server_deadline(
		[made, linkText, targetText]() {
			BPath linkPath(linkText.c_str());
			BPath parent;
			// The directory is opened once, following the links on the path
			// the user wrote, and the link is made in that directory whatever
			// becomes of the path meanwhile: a directory that is not there is
			// found by that open, with no look at it beforehand. A relative
			// target is resolved by the system from the link's directory, so
			// it is checked from there too.
			BDirectory directory;
			status_t opened = linkPath.InitCheck() == B_OK ? linkPath.GetParent(&parent)
				: linkPath.InitCheck();
			if (opened == B_OK)
				opened = directory.SetTo(parent.Path());
			if (opened != B_OK && opened != B_PERMISSION_DENIED) {
				made->missing = Missing::kLinkDirectory;
				return B_OK;
			}
			BEntry targetEntry;
			if (targetEntry.SetTo(&directory, targetText.c_str(), false) != B_OK) {
				made->missing = Missing::kTargetDirectory;
				return B_OK;
			}
			made->status = made->identity.Create(&directory, linkPath.Leaf(), targetText.c_str());
			return B_OK;
		},
		key.c_str(),
		[made, agent = BMessenger(this), volume = *info, uuidText = std::string(uuid), linkText,
			targetText]() {
			// Made after all: the agent takes it as its own, so that it goes
			// as any other; only when the agent is gone is it taken back here.
			if (made->missing != Missing::kNothing || made->status != B_OK)
				return;
			BMessage late(kLateLink);
			late.AddData("volume", B_RAW_TYPE, &volume, sizeof(volume));
			late.AddString("uuid", uuidText.c_str());
			late.AddString("link", linkText.c_str());
			late.AddString("target", targetText.c_str());
			if (made->identity.Archive(&late) != B_OK || agent.SendMessage(&late) != B_OK)
				made->identity.Remove();
		});
	if (call == B_OK && made->missing == Missing::kLinkDirectory) {
		BString reason("The link '");
		reason += link;
		reason += "' was not made: its directory does not exist.";
		NotifyFailure(rule, info->volume_name, reason.String());
		return;
	}
	if (call == B_OK && made->missing == Missing::kTargetDirectory) {
		BString reason("The link '");
		reason += link;
		reason += "' was not made: the directory of its target '";
		reason += target;
		reason += "' does not exist.";
		NotifyFailure(rule, info->volume_name, reason.String());
		return;
	}

	// Taken over from a killed run: it stands already and is this run's,
	// for this volume or, when two of one name are mounted, for the one it
	// was made for.
	for (int32 i = 0; fHealing && i < fMountedLinks->CountItems(); i++) {
		auto* held = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (held->healed && held->link == link && held->target == target)
			return;
	}

	auto* record = new TW_link;
	status_t status = call != B_OK ? call : made->status;
	if (status == B_OK)
		record->identity = made->identity;
	if (status == B_OK) {
		TW_report report;
		report.Printf("SYMLINK:\nfrom '%s'\nto '%s'\n", link, target);
		report.Field("VOLUME", info->volume_name);
		report.Field("LINK", link);
		report.Field("TARGET", target);
		record->volume = *info;
		record->uuid = uuid;
		record->hasFsid = fs_volume_fsid(info->dev, &record->fsid) == B_OK;
		record->link = link;
		record->target = target;
		record->made = real_time_clock();
		fMountedLinks->AddItem(record);
		fLinksChanged = true;
	} else {
		delete record;
		TW_report report(TW_report::kFailure);
		report.Printf("NO SYMLINK from '%s' to '%s'\n", link, target);
		report.Append(StatusReport("", status).String());
		report.Field("VOLUME", info->volume_name);
		report.Field("LINK", link);
		report.Field("TARGET", target);
		BString reason("The link '");
		reason += link;
		reason += "' was not made: ";
		if (status == B_FILE_EXISTS) {
			reason += "something else already stands there.";
		} else if (status == B_TIMED_OUT) {
			reason += "the server of a filesystem on its way did not answer.";
		} else {
			reason += strerror(status);
			reason += ".";
		}
		NotifyFailure(rule, info->volume_name, reason.String());
	}
}

// Puts the records that still stand back into the list, in their order, and
// frees the others.
static void keep_standing(BList* records, BList* list)
{
	for (int32 i = 0; i < records->CountItems(); i++) {
		auto* record = static_cast<TW_link*>(records->ItemAt(i));
		if (record->gone)
			delete record;
		else
			list->AddItem(record);
	}
}

void TW_app::VolumeUnmounted(int32 device)
{
	RemoveVolumeLinks(device);
	// Then the volume's unmount commands, whether or not it had links.
	auto known = fKnownVolumes.find(device);
	if (known != fKnownVolumes.end()) {
		TW_volume volume = known->second;
		fKnownVolumes.erase(known);
		// Its next mount shows its failures again.
		fShownFailures.erase(volume.name.String());
		RunUnmountCommands(volume);
	}
}

void TW_app::RemoveVolumeLinks(int32 device)
{
	BString volumeName;
	BString uuid;
	BList taken;
	for (int32 i = 0; i < fMountedLinks->CountItems(); ) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->volume.flags != 0 && record->volume.dev == device && !record->unmounted) {
			volumeName = record->volume.volume_name;
			uuid = record->uuid;
			fMountedLinks->RemoveItem(i);
			taken.AddItem(record);
		} else {
			i++;
		}
	}
	if (taken.IsEmpty()) {
		// No link of its own this time (the mount found its links' paths
		// taken, say by the ones an earlier unmount could not remove): those
		// are still tried, by the name and UUID the volume had when it was
		// seen mounted.
		auto known = fKnownVolumes.find(device);
		if (known == fKnownVolumes.end())
			return;
		volumeName = known->second.name;
		uuid = known->second.uuid;
	}
	// The links that an earlier unmount of a volume of this name or UUID
	// could not remove are tried again, whatever device it was on.
	for (int32 i = 0; i < fMountedLinks->CountItems(); ) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->unmounted && (volumeName == record->volume.volume_name
				|| (!uuid.IsEmpty() && record->uuid == uuid))) {
			fMountedLinks->RemoveItem(i);
			taken.AddItem(record);
		} else {
			i++;
		}
	}
	if (taken.IsEmpty())
		return;
	fLinksChanged = true;
	std::vector<int32> removedRules;
	RemoveThisVolume(volumeName.String(), uuid.String(), &taken, &removedRules);
	for (int32 i = 0; i < taken.CountItems(); i++) {
		auto* record = static_cast<TW_link*>(taken.ItemAt(i));
		record->unmounted = true;
		// A link on the volume itself went out of reach with it.
		if (record->identity.DirectoryDevice() == record->volume.dev)
			record->gone = true;
	}
	keep_standing(&taken, fMountedLinks);
	LinkForOtherVolumes(removedRules, device);
}

void TW_app::LinkForOtherVolumes(const std::vector<int32>& rules, int32 device)
{
	// Another volume of the same name, or one that a rule names by its UUID,
	// may still be mounted: it gets the link now, as a re-apply would give
	// it, with no launch command, since it was not mounted just now. The
	// names and UUIDs come from the volume table, so that a walk over many
	// volumes asks the system only about one that matches.
	std::vector<int32> left = rules;
	// Without a rule by UUID among them, a volume whose name none of them
	// gives is passed over before its UUID is asked for.
	bool byUuid = false;
	std::vector<std::string> names;
	for (int32 rule : rules) {
		const char* vol;
		if (fSettings->FindString("vol", rule, &vol) != B_OK)
			continue;
		if (RuleUuid(vol) != nullptr)
			byUuid = true;
		names.emplace_back(vol);
	}
	// Without one, only the volumes of those names are looked at, found by
	// the volume table at once: an unmount then costs by what its rules name,
	// not by the number of volumes mounted.
	std::vector<int32> candidates;
	if (!byUuid)
		candidates = linkable_devs_named(names);
	size_t next = 0;
	int32 cookie = 0;
	int32 dev;
	while (!left.empty()
		&& (dev = byUuid ? next_linkable_dev(&cookie)
				: next < candidates.size() ? candidates[next++] : -1) >= 0) {
		char name[B_FILE_NAME_LENGTH];
		char uuid[64];
		if (dev == device || fs_volume_name(dev, name, sizeof(name)) != B_OK)
			continue;
		if (!byUuid) {
			bool named = false;
			for (int32 rule : left) {
				const char* vol;
				named = named
					|| (fSettings->FindString("vol", rule, &vol) == B_OK && strcmp(vol, name) == 0);
			}
			if (!named)
				continue;
		}
		if (fs_volume_uuid(dev, uuid, sizeof(uuid)) != B_OK)
			uuid[0] = '\0';
		fs_info info;
		bool described = false;
		for (size_t i = 0; i < left.size(); ) {
			const char* vol;
			if (fSettings->FindString("vol", left[i], &vol) != B_OK
				|| !RuleNamesVolume(vol, name, uuid)) {
				i++;
				continue;
			}
			if (!described && (fs_stat_dev(dev, &info) != 0 || info.flags == 0))
				break;
			described = true;
			MakeLink(left[i], &info, uuid);
			left.erase(left.begin() + static_cast<ptrdiff_t>(i));
		}
	}
}

void TW_app::RemoveThisVolume(const char* volumeName, const char* uuid)
{
	if (volumeName == nullptr || volumeName[0] == '\0')
		return;
	// The records of every volume of that name or UUID.
	BList records;
	for (int32 i = 0; i < fMountedLinks->CountItems(); i++) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (strcmp(record->volume.volume_name, volumeName) == 0
			|| (uuid != nullptr && uuid[0] != '\0' && record->uuid == uuid))
			records.AddItem(record);
	}
	RemoveThisVolume(volumeName, uuid, &records, nullptr);
	for (int32 i = fMountedLinks->CountItems() - 1; i >= 0; i--) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->gone) {
			fMountedLinks->RemoveItem(i);
			delete record;
			fLinksChanged = true;
		}
	}
}

void TW_app::RemoveThisVolume(const char* volumeName, const char* uuid, const BList* records,
	std::vector<int32>* removedRules)
{
	if (volumeName == nullptr || volumeName[0] == '\0')
		return;

	for (auto [i, vol] : RuleWalk(*fSettings, volumeName, uuid)) {
		// Only a link this run made for the volume is removed, in the
		// directory it was made in and only while it is still that link:
		// anything else at the path, whoever put it there, is reported as no
		// link. A link that could not be removed, or whose directory could
		// not be reached, stays this run's and is tried again.
		const char* link = nullptr;
		// Where the link is said to be: a look at its directory, which may lie
		// on a filesystem whose server does not answer.
		std::string where;
		if (fSettings->FindString("link", i, &link) == B_OK)
			where = entry_path(link);
		status_t status = B_ENTRY_NOT_FOUND;
		const TW_link* removed = nullptr;
		for (int32 r = 0; link != nullptr && r < records->CountItems(); r++) {
			auto* record = static_cast<TW_link*>(records->ItemAt(r));
			if (record->gone || record->link != link)
				continue;
			// A removal that outlives its deadline leaves the record this
			// run's, to be tried again; one that ends later is found so then.
			status_t removal = remove_made_link(record->identity, link);
			if (removal == B_OK || removal == B_ENTRY_NOT_FOUND)
				record->gone = true;
			if (removal == B_ENTRY_NOT_FOUND || removal == B_NOT_A_DIRECTORY)
				continue;
			// Each record is a link of its own (one kept from an earlier
			// unmount, and one made since in another directory): all are
			// tried. The line tells of a removal, else of the first failure.
			if (status != B_OK) {
				status = removal;
				removed = record;
			}
		}
		report_removal(status, link, volumeName,
			removed != nullptr ? removed->target.String() : nullptr);
		if (status == B_OK && removedRules != nullptr)
			removedRules->push_back(i);
		TW_report report;
		report.Printf("BEntry path: %s\n", where.c_str());
	}
}

void TW_app::RemoveLinks()
{
	if (fMountedLinks->IsEmpty())
		return;
	fLinksChanged = true;
	// One pass per record, over the records of its volume; a link that one
	// pass could not remove is tried again by the next.
	BList all(*fMountedLinks);
	fMountedLinks->MakeEmpty();
	for (int32 i = 0; i < all.CountItems(); i++) {
		auto* record = static_cast<TW_link*>(all.ItemAt(i));
		TW_report report;
		report.Printf("volume: %s\n", record->volume.volume_name);
		report.Field("VOLUME", record->volume.volume_name);
		report.Send();
		BList volume;
		for (int32 j = 0; j < all.CountItems(); j++) {
			auto* other = static_cast<TW_link*>(all.ItemAt(j));
			if (other->volume.dev == record->volume.dev
				&& strcmp(other->volume.volume_name, record->volume.volume_name) == 0)
				volume.AddItem(other);
		}
		RemoveThisVolume(record->volume.volume_name, record->uuid.String(), &volume, nullptr);
	}
	keep_standing(&all, fMountedLinks);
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
			if (message->FindInt32("new device", &device) == B_OK
				&& fs_stat_dev(device, &info) == 0)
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
	// The state first: a run killed in between leaves its links recorded.
	bool linksChanged = fLinksChanged;
	PublishLinks();
	if (linksChanged)
		FollowVolumes(false);
}

void TW_app::FollowVolumes(bool rulesChanged)
{
	if (fRoster == nullptr)
		return;
	volume_interest interest;
	if (!rulesChanged) {
		interest.names = fFollowed.names;
		interest.uuids = fFollowed.uuids;
	} else {
		for (auto [i, vol] : RuleWalk(*fSettings)) {
			// A "UUID=" text is a name too: a volume may be labelled so.
			interest.names.push_back(vol);
			if (const char* uuid = RuleUuid(vol); uuid != nullptr && uuid[0] != '\0')
				interest.uuids.push_back(uuid);
		}
	}
	for (int32 i = 0; i < fMountedLinks->CountItems(); i++) {
		auto* record = static_cast<TW_link*>(fMountedLinks->ItemAt(i));
		if (record->volume.flags != 0)
			interest.devices.push_back(record->volume.dev);
	}
	for (auto* list : {&interest.names, &interest.uuids}) {
		std::sort(list->begin(), list->end());
		list->erase(std::unique(list->begin(), list->end()), list->end());
	}
	std::sort(interest.devices.begin(), interest.devices.end());
	interest.devices.erase(std::unique(interest.devices.begin(), interest.devices.end()),
		interest.devices.end());
	if (fFollowing && interest == fFollowed)
		return;
	fFollowed = std::move(interest);
	fFollowing = fRoster->FollowVolumes(fFollowed) == B_OK;
}

void TW_app::AdoptLateLink(const BMessage* message)
{
	const void* data;
	ssize_t size;
	const char* uuid;
	const char* link;
	const char* target;
	auto* record = new TW_link;
	if (message->FindData("volume", B_RAW_TYPE, 0, &data, &size) != B_OK
		|| size != (ssize_t)sizeof(fs_info) || message->FindString("uuid", &uuid) != B_OK
		|| message->FindString("link", &link) != B_OK
		|| message->FindString("target", &target) != B_OK
		|| record->identity.Unarchive(message, 0) != B_OK) {
		delete record;
		return;
	}
	memcpy(&record->volume, data, sizeof(fs_info));
	record->uuid = uuid;
	record->link = link;
	record->target = target;
	record->made = real_time_clock();
	TW_report report;
	report.Printf("SYMLINK:\nfrom '%s'\nto '%s'\n", link, target);
	report.Field("VOLUME", record->volume.volume_name);
	report.Field("LINK", link);
	report.Field("TARGET", target);
	report.Send();
	fMountedLinks->AddItem(record);
	fLinksChanged = true;
	// Its volume may have gone while the link was being made: this link goes
	// now, as at an unmount (only this one: another volume may have its
	// device number by now).
	fs_info now;
	if (fs_stat_dev(record->volume.dev, &now) == 0
		&& strcmp(now.volume_name, record->volume.volume_name) == 0)
		return;
	fMountedLinks->RemoveItem(fMountedLinks->CountItems() - 1);
	BList taken;
	taken.AddItem(record);
	RemoveThisVolume(record->volume.volume_name, record->uuid.String(), &taken, nullptr);
	record->unmounted = true;
	keep_standing(&taken, fMountedLinks);
}

void TW_app::SettingsChanged()
{
	RemoveLinks();
	LoadSettings(fSettings);
	FollowVolumes(true);
	InitLinks(true, false);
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
