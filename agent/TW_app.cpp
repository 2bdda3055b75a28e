// The link agent: start-up, the status report, making and removing links, and
// the dispatch of mount, unmount and settings notifications.
#include "TW_app.h"

#include "TW_match.h"
#include "TW_settings.h"
#include "TW_state.h"
#include "TW_window.h"

#include <AppDefs.h>
#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <Messenger.h>
#include <NodeMonitor.h>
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

const char* const kUsageText =
	"\nSyntax:  Tarnwick [-background]\n"
	"Tarnwick 1.0.0, by Halvorn: links to your things on a volume while it is mounted.\n"
	"Contact: see 'man tarnwick' or the README that came with it.\n"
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
	  fSettingsWatch(nullptr)
{
}

TW_app::~TW_app()
{
	delete fSettings;
	// An agent that ends lets another manage the links.
	delete fSettingsWatch;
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
	if (fLinkLock->TryAcquire() == B_BUSY) {
		printf("Another Tarnwick is running and manages the links; "
			"this one makes none.\n");
		// When that one ends, this one takes over.
		fLinkLock->AcquireWhenFree(BMessenger(this), kManageLinks);
		return;
	}
	StartManaging();
}

void TW_app::StartManaging()
{
	// What a killed manager published is not this one's.
	RemoveState();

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
	// Replaced between the load and the watch: the file followed is read.
	if (!fSettingsWatch->Follows(file))
		LoadSettings(fSettings);

	FollowVolumes(true);
	InitLinks(true, false);

	// The loop ends after this sequence without the quit hook; links that
	// nothing could remove on unmount go again now.
	if (!watchingMounts) {
		RemoveLinks();
		RemoveState();
	} else {
		PublishLinks(true);
	}
}

void TW_app::error_check(const char* prefix, status_t err)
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

	printf("%s", prefix);
	for (const auto& name : kNames) {
		if (name.code == err) {
			printf("%s", name.line);
			break;
		}
	}
	if (err != B_OK)
		printf("(%s.)\n", strerror(err));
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

	for (auto [i, vol] : RuleWalk(*fSettings, info->volume_name, uuid)) {
		if (makeLinks)
			MakeLink(i, info, uuid);
		// The command's exit status is not looked at: a launch command that
		// fails stops nothing.
		const char* launch;
		if (runLaunch && fSettings->FindString("launch", i, &launch) == B_OK
			&& launch[0] != '\0')
			RunLaunch(i, info, uuid, launch);
	}
}

void TW_app::RunLaunch(int32 rule, const fs_info* info, const char* uuid, const char* launch)
{
	// What the command is told about its volume and rule, in its own
	// environment only: the agent's stays as it is. A value that is not
	// known is removed, so that none is inherited from the agent's.
	BString volume("TARNWICK_VOLUME=");
	volume += info->volume_name;
	BString mountPoint("TARNWICK_MOUNT_POINT");
	char path[B_PATH_NAME_LENGTH];
	if (fs_mount_point(info->dev, path, sizeof(path)) == B_OK) {
		mountPoint += "=";
		mountPoint += path;
	}
	BString device("TARNWICK_DEVICE");
	if (info->device_name[0] != '\0' && strcmp(info->device_name, "none") != 0) {
		device += "=";
		device += info->device_name;
	}
	BString volumeUuid("TARNWICK_UUID");
	if (uuid[0] != '\0') {
		volumeUuid += "=";
		volumeUuid += uuid;
	}
	BString link("TARNWICK_LINK");
	BString target("TARNWICK_TARGET");
	const char* value;
	if (fSettings->FindString("link", rule, &value) == B_OK) {
		link += "=";
		link += value;
	}
	if (fSettings->FindString("target", rule, &value) == B_OK) {
		target += "=";
		target += value;
	}
	const char* environment[] = {volume.String(), mountPoint.String(), device.String(),
		volumeUuid.String(), link.String(), target.String(), nullptr};
	// The agent does not wait for the command: one that runs for minutes
	// must not keep a pulled stick's link standing, nor other sticks from
	// being linked. The platform reaps it and says how it ended.
	BMessage ended(kCommandEnded);
	ended.AddString("command", "launch");
	ended.AddInt32("rule", rule + 1);
	ended.AddString("vol", info->volume_name);
	status_t status = start_command(launch, environment, BMessenger(this), ended);
	if (status != B_OK) {
		fprintf(stderr, "Tarnwick: the launch command of rule %d (volume '%s') could not start: %s\n",
			static_cast<int>(rule + 1), info->volume_name, strerror(status));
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
	if (message->FindInt32("exit status", &value) == B_OK) {
		if (value != 0) {
			fprintf(stderr, "Tarnwick: the %s command of rule %d (volume '%s') exited with "
				"status %d\n", command, static_cast<int>(rule), volume, static_cast<int>(value));
		}
	} else if (message->FindInt32("signal", &value) == B_OK) {
		fprintf(stderr, "Tarnwick: the %s command of rule %d (volume '%s') was ended by "
			"signal %d (%s)\n", command, static_cast<int>(rule), volume, static_cast<int>(value),
			strsignal(value));
	} else {
		fprintf(stderr, "Tarnwick: the %s command of rule %d (volume '%s') could not be waited "
			"for\n", command, static_cast<int>(rule), volume);
	}
}

void TW_app::MakeLink(int32 rule, const fs_info* info, const char* uuid)
{
	const char* target;
	const char* link;
	if (fSettings->FindString("target", rule, &target) != B_OK
		|| fSettings->FindString("link", rule, &link) != B_OK)
		return;

	BEntry linkEntry;
	if (linkEntry.SetTo(link, false) != B_OK)
		return;
	BPath linkPath(link);
	BPath parent;
	if (linkPath.GetParent(&parent) != B_OK)
		return;
	// The directory is opened once, following the links on the path the user
	// wrote, and the link is made in that directory whatever becomes of the
	// path meanwhile. A relative target is resolved by the system from the
	// link's directory, so it is checked from there too.
	BDirectory directory(parent.Path());
	BEntry targetEntry;
	if (targetEntry.SetTo(&directory, target, false) != B_OK)
		return;

	auto* record = new TW_link;
	status_t status = record->identity.Create(&directory, linkPath.Leaf(), target);
	if (status == B_OK) {
		printf("SYMLINK:\nfrom '%s'\nto '%s'\n", link, target);
		record->volume = *info;
		record->uuid = uuid;
		record->link = link;
		record->target = target;
		record->made = real_time_clock();
		fMountedLinks->AddItem(record);
		fLinksChanged = true;
	} else {
		delete record;
		printf("NO SYMLINK from '%s' to '%s'\n", link, target);
		error_check("", status);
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
	if (taken.IsEmpty())
		return;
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
	fLinksChanged = true;
	std::vector<int32> removedRules;
	RemoveThisVolume(volumeName.String(), uuid.String(), &taken, &removedRules);
	for (int32 i = 0; i < taken.CountItems(); i++)
		static_cast<TW_link*>(taken.ItemAt(i))->unmounted = true;
	keep_standing(&taken, fMountedLinks);
	LinkForOtherVolumes(removedRules, device);
}

void TW_app::LinkForOtherVolumes(const std::vector<int32>& rules, int32 device)
{
	// Another volume of the same name, or one that a rule names by its UUID,
	// may still be mounted: it gets the link now, as a re-apply would give
	// it, with no launch command, since it was not mounted just now.
	std::vector<int32> left = rules;
	RuleNames named(*fSettings, rules);
	for (const fs_info& info : LinkableVolumes(named)) {
		if (left.empty())
			break;
		if (info.dev == device)
			continue;
		char uuid[64];
		ReadVolumeUuid(info.dev, uuid, sizeof(uuid));
		for (size_t i = 0; i < left.size(); ) {
			const char* vol;
			if (fSettings->FindString("vol", left[i], &vol) == B_OK
				&& RuleNamesVolume(vol, info.volume_name, uuid)) {
				MakeLink(left[i], &info, uuid);
				left.erase(left.begin() + static_cast<ptrdiff_t>(i));
			} else {
				i++;
			}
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
		BEntry entry;
		if (fSettings->FindString("link", i, &link) == B_OK)
			entry.SetTo(link, false);
		status_t status = B_ENTRY_NOT_FOUND;
		for (int32 r = 0; link != nullptr && r < records->CountItems(); r++) {
			auto* record = static_cast<TW_link*>(records->ItemAt(r));
			if (record->gone || record->link != link)
				continue;
			status_t removal = record->identity.Remove();
			if (removal == B_OK || removal == B_ENTRY_NOT_FOUND)
				record->gone = true;
			if (removal == B_ENTRY_NOT_FOUND || removal == B_NOT_A_DIRECTORY)
				continue;
			status = removal;
			break;
		}
		if (status == B_OK) {
			printf("SYMLINK REMOVED at '%s'\n", link);
			if (removedRules != nullptr)
				removedRules->push_back(i);
		} else if (status == B_ENTRY_NOT_FOUND) {
			printf("No link to REMOVE.\n");
		} else {
			printf("NO SYMLINK REMOVED '%s' ", link);
			error_check("", status);
		}
		BPath path;
		entry.GetPath(&path);
		printf("BEntry path: %s\n", path.Path() != nullptr ? path.Path() : "");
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
		printf("volume: %s\n", record->volume.volume_name);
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
	if (fLinkLock == nullptr || !fLinkLock->IsHeld() || (!always && !fLinksChanged))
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
		record->identity.Archive(&state);
	}
	// A failed write leaves the previous state; the next change tries again.
	if (SaveState(state) != B_OK)
		fLinksChanged = true;
}

bool TW_app::QuitRequested()
{
	RemoveLinks();
	if (fLinkLock != nullptr && fLinkLock->IsHeld())
		RemoveState();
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
	if (message->what == kManageLinks && fSettingsWatch == nullptr) {
		printf("The Tarnwick that managed the links has ended; this one manages them now.\n");
		StartManaging();
		return;
	}
	if (message->what != B_NODE_MONITOR)
		return;
	int32 opcode;
	if (message->FindInt32("opcode", &opcode) != B_OK)
		return;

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
	if (fLinksChanged)
		FollowVolumes(false);
	PublishLinks();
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

void TW_app::SettingsChanged()
{
	RemoveLinks();
	LoadSettings(fSettings);
	FollowVolumes(true);
	InitLinks(true, false);
}
