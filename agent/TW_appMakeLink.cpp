// The link agent: making a rule's link, and taking as its own a link made
// after it stopped waiting.
#include "TW_app.h"

#include "TW_appPrivate.h"
#include "TW_report.h"

#include <Directory.h>
#include <Entry.h>
#include <Path.h>

#include <memory>
#include <string.h>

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
		// Asked once for all the links of one volume's mount, and only of a
		// volume without a UUID: a UUID names the volume in the state file.
		auto known = fKnownVolumes.find(info->dev);
		if (uuid[0] != '\0') {
			record->hasFsid = false;
		} else if (known != fKnownVolumes.end() && known->second.askedFsid) {
			record->hasFsid = known->second.hasFsid;
			record->fsid = known->second.fsid;
		} else {
			record->hasFsid = fs_volume_fsid(info->dev, &record->fsid) == B_OK;
			if (known != fKnownVolumes.end()) {
				known->second.askedFsid = true;
				known->second.hasFsid = record->hasFsid;
				known->second.fsid = record->fsid;
			}
		}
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
	if (fs_stat_linkable(record->volume.dev, &now) == 0
		&& strcmp(now.volume_name, record->volume.volume_name) == 0)
		return;
	fMountedLinks->RemoveItem(fMountedLinks->CountItems() - 1);
	BList taken;
	taken.AddItem(record);
	RemoveThisVolume(record->volume.volume_name, record->uuid.String(), &taken, nullptr);
	record->unmounted = true;
	keep_standing(&taken, fMountedLinks);
}
