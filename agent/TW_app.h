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

#include "TW_match.h"
#include "TW_state.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class BFile;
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
	// The volume's filesystem ID (statfs), when known: with its name, what
	// names a volume without a UUID in the state file, since its device
	// number may belong to another volume after a reboot. Not asked for a
	// volume with a UUID, which names it.
	uint64 fsid = 0;
	bool hasFsid = false;
	// Taken over at start-up from the run before, which was killed: the
	// start-up's walk leaves it as it is.
	bool healed = false;
};

// A volume the agent saw mounted, as it was then: what the commands of its
// rules are told about it, also once it has gone.
struct TW_volume {
	BString name;
	BString uuid;
	// Its first mount and the mounted source; empty when not known, and the
	// mount point also when no rule of the volume runs a command.
	BString mountPoint;
	BString device;
	// Its filesystem ID (fs_volume_fsid) once a link of it asked for it.
	bool askedFsid = false;
	bool hasFsid = false;
	uint64 fsid = 0;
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

	// Writes prefix, then the code's name and its text, as one record of the
	// report (TW_report.h).
	static void error_check(const char* prefix, status_t err);
	// The text error_check writes.
	static BString StatusReport(const char* prefix, status_t err);

	// Shows a failure of rule (an index of the settings) for the volume on
	// the desktop, unless the rules turn notifications off: title "Rule N
	// failed on VOLUME", and reason, a sentence, as the text. Sent once the
	// message being handled is done, without waiting for the desktop; the
	// same failure again while the volume stays mounted is not sent again.
	void NotifyFailure(int32 rule, const char* volumeName, const char* reason);

	// Makes the links of the active rules that name the volume, and runs their
	// launch commands when asked.
	void VolumeMounted(const fs_info* info, bool makeLinks, bool runLaunch);
	// VolumeMounted for every mounted volume.
	void InitLinks(bool makeLinks, bool runLaunch);

	// Removes the links made for the device, if this run made any, then
	// runs the unmount commands of the rules that name the volume, if the
	// agent saw it mounted.
	void VolumeUnmounted(int32 device);
	// Removes the symbolic link of every active rule that names the volume,
	// by its name or by its UUID (null or empty when not known), where it is
	// still the link this run made for that volume.
	void RemoveThisVolume(const char* volumeName, const char* uuid = nullptr);
	// Removes every link this run made.
	void RemoveLinks();

private:
	void MakeLink(int32 rule, const fs_info* info, const char* uuid);
	// Takes as this run's a link that MakeLink stopped waiting for and that
	// was made after all.
	void AdoptLateLink(const BMessage* message);
	// Starts the rule's launch or unmount command (kind says which) and
	// returns without waiting for it.
	void RunCommand(const char* kind, int32 rule, const TW_volume& volume, const char* command);
	// The links of the records of the device: VolumeUnmounted without the
	// commands.
	void RemoveVolumeLinks(int32 device);
	// The unmount commands of the active rules that name the volume.
	void RunUnmountCommands(const TW_volume& volume);
	// Reports a command that failed, from the platform's message that it
	// ended.
	void CommandEnded(const BMessage* message);
	// Removes the links of the rules that name the volume among the records
	// given, which are the volume's. The rules whose link was removed are
	// added to removedRules, when given.
	// What one RemoveLinks remembers from pass to pass (TW_appRemoval.cpp).
	struct RemovalPasses;
	void RemoveThisVolume(const char* volumeName, const char* uuid, const BList* records,
		std::vector<int32>* removedRules, RemovalPasses* passes = nullptr);
	// For each of the rules, whose link went with the volume device: makes
	// the link for the first other mounted volume the rule names.
	void LinkForOtherVolumes(const std::vector<int32>& rules, int32 device);
	// The steps of the ready sequence that only the managing instance runs:
	// subscribe, load, watch, initial links.
	void StartManaging();
	// The links that the last manager's state file lists and that still
	// stand as it made them: those an active rule still makes for a volume
	// mounted now become this run's, the others are removed.
	void HealLinks(const BMessage& previous);
	// Waits for the links' lock, which could not be taken for the reason
	// given (B_BUSY: another instance holds it), and says so.
	void WaitToManage(status_t reason);
	// Says once, on standard error, why the lock cannot be taken.
	void ReportLockProblem(status_t reason);
	// For the manager, after a change in the settings directory or above it:
	// takes the lock again where it now is, or hands over to the instance
	// that holds it there. False when this one no longer manages.
	bool KeepLock();
	void SettingsChanged();
	// Reads the rules file into fSettings (from file when given) and gathers
	// its rules for the walks.
	void ReadSettings(BFile* file = nullptr);
	// Tells the mount watch which volumes to ask after at every wake-up: those
	// the active rules name and those that hold links. Other volumes cost
	// the watch nothing until they come or go. The rules are walked again
	// only when they changed.
	void FollowVolumes(bool rulesChanged);
	void SendNotification(const BMessage* message);
	// Writes the links held for "tarnwick-rules status", when they changed.
	void PublishLinks(bool always = false);

	BVolumeRoster* fRoster;
	// The state file, kept open and rewritten in place.
	StateWriter fState;
	// What the mount watch was last told to follow.
	volume_interest fFollowed;
	bool fFollowing = false;
	// The active rules' volume texts, in their order, as last followed.
	std::vector<std::string> fWalkedNames;
	// One TW_link per link made, in the order made.
	BList* fMountedLinks;
	// The volumes that active rules named while they were mounted, by
	// device, for their unmount commands.
	std::map<int32, TW_volume> fKnownVolumes;
	// True during the start-up walk after links were taken over.
	bool fHealing = false;
	bool fLinksChanged;
	bool fBackground;
	TW_window* fWindow;
	thread_id fWindowThread;
	BMessage* fSettings;
	// The active rules of fSettings, gathered at every read of it.
	RuleList fRules;
	// Held by the one instance of the rules file that manages the links.
	BInstanceLock* fLinkLock;
	// Whether this instance manages the links now; whether it said that
	// another one does; whether it said why the lock could not be taken.
	bool fManaging;
	bool fSaidAnother;
	bool fReportedLock;
	// Follows the settings file while this instance manages the links.
	SettingsWatch* fSettingsWatch;
	// The editor's address: an outside quit request closes it.
	BMessenger fWindowMessenger;
	// The failures shown on the desktop, by volume name, each as its title
	// and text: a re-apply of the rules (every save in the editor) that
	// meets the same failure again shows it once only. A volume's go when it
	// is unmounted.
	std::map<std::string, std::set<std::string>> fShownFailures;
};

#endif
