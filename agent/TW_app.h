// The link agent: the application object. It makes a rule's symbolic link
// while the rule's volume is mounted, runs the rule's launch command when the
// volume is mounted while it runs, and removes its links again on unmount, on
// every change of the rules and when it quits.
//
// Everything here runs on the application's thread, one message at a time.
#ifndef TW_APP_H
#define TW_APP_H

#include <Application.h>
#include <LinuxAdditions.h>
#include <List.h>
#include <MadeLink.h>
#include <Message.h>
#include <Messenger.h>
#include <Node.h>
#include <OS.h>
#include <String.h>
#include <VolumeRoster.h>
#include <fs_info.h>

#include <vector>

class SettingsWatch;
class TW_window;

// One link this run made: the volume it was made for, as it was then, and
// what is needed to tell that link from anything standing at its path later.
struct TW_link {
	fs_info volume;
	// The rule's link path and the content written, as the rule gave them.
	BString link;
	BString target;
	// The link itself: where it was made and what identifies it there.
	BMadeLink identity;
	// When it was made, by real_time_clock().
	uint32 made = 0;
	// Set once the link no longer stands, removed by this run or found
	// gone, while the record is still kept. A link that could not be
	// removed stays this run's and is tried again.
	bool gone = false;
	// Set for a link that its volume's unmount could not remove: each later
	// unmount of a volume of that name or UUID tries it again.
	bool unmounted = false;
	// The volume's UUID, which an unmounted volume can no longer be asked
	// for; empty when not known.
	BString uuid;
};

extern const char* const kAppSignature;
// The usage text, printed for any command line but "-background" or none.
extern const char* const kUsageText;

class TW_app : public BApplication {
public:
	explicit TW_app(bool background);
	~TW_app() override;

	void ReadyToRun() override;
	void MessageReceived(BMessage* message) override;
	bool QuitRequested() override;

	// Writes prefix, then the code's name and its text, to standard output.
	static void error_check(const char* prefix, status_t err);

	// Makes the links of the active rules that name the volume, and runs their
	// launch commands when asked.
	void VolumeMounted(const fs_info* info, bool makeLinks, bool runLaunch);
	// VolumeMounted for every mounted volume.
	void InitLinks(bool makeLinks, bool runLaunch);

	// Removes the links made for the device, if this run made any.
	void VolumeUnmounted(int32 device);
	// Removes the symbolic link of every active rule that names the volume,
	// by its name or by its UUID (null or empty when not known), where it is
	// still the link this run made for that volume.
	void RemoveThisVolume(const char* volumeName, const char* uuid = nullptr);
	// Removes every link this run made.
	void RemoveLinks();

private:
	void MakeLink(int32 rule, const fs_info* info, const char* uuid);
	// Starts the rule's launch command and returns without waiting for it.
	void RunLaunch(int32 rule, const fs_info* info, const char* uuid, const char* launch);
	// Reports a command that failed, from the platform's message that it
	// ended.
	void CommandEnded(const BMessage* message);
	// Removes the links of the rules that name the volume among the records
	// given, which are the volume's. The rules whose link was removed are
	// added to removedRules, when given.
	void RemoveThisVolume(const char* volumeName, const char* uuid, const BList* records,
		std::vector<int32>* removedRules);
	// For each of the rules, whose link went with the volume device: makes
	// the link for the first other mounted volume the rule names.
	void LinkForOtherVolumes(const std::vector<int32>& rules, int32 device);
	// The steps of the ready sequence that only the managing instance runs:
	// subscribe, load, watch, initial links.
	void StartManaging();
	void SettingsChanged();
	// Tells the mount watch which volumes to ask after at every wake-up: those
	// the active rules name and those that hold links. Other volumes cost
	// the watch nothing until they come or go. The rules are walked again
	// only when they changed.
	void FollowVolumes(bool rulesChanged);
	// Writes the links held for "tarnwick-rules status", when they changed.
	void PublishLinks(bool always = false);

	BVolumeRoster* fRoster;
	// What the mount watch was last told to follow.
	volume_interest fFollowed;
	bool fFollowing = false;
	// One TW_link per link made, in the order made.
	BList* fMountedLinks;
	bool fLinksChanged;
	bool fBackground;
	TW_window* fWindow;
	thread_id fWindowThread;
	BMessage* fSettings;
	// Held by the one instance of the rules file that manages the links.
	BInstanceLock* fLinkLock;
	// Follows the settings file while this instance manages the links.
	SettingsWatch* fSettingsWatch;
	// The editor's address: an outside quit request closes it.
	BMessenger fWindowMessenger;
};

#endif
