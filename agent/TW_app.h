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
#include <Message.h>
#include <Messenger.h>
#include <Node.h>
#include <OS.h>
#include <VolumeRoster.h>
#include <fs_info.h>

class SettingsWatch;
class TW_window;

extern const char* const kAppSignature;
// The usage text, printed for any command line but "-background" or none.
extern const char* const kUsageText;

// A link this run made: the volume as it was then, and its UUID, which an
// unmounted volume can no longer be asked for (empty when not known).
struct TW_link_record {
	fs_info volume;
	char uuid[64];
};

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
	// Removes the symbolic links of every active rule that names the volume,
	// by its name or by its UUID (null or empty when not known).
	void RemoveThisVolume(const char* volumeName, const char* uuid = nullptr);
	// Removes every link this run made.
	void RemoveLinks();

private:
	void MakeLink(int32 rule, const fs_info* info, const char* uuid);
	void RunLaunch(int32 rule, const fs_info* info, const char* uuid, const char* launch);
	// The steps of the ready sequence that only the managing instance runs:
	// subscribe, load, watch, initial links.
	void StartManaging();
	void SettingsChanged();

	BVolumeRoster* fRoster;
	// One TW_link_record per link made, in the order made.
	BList* fMountedLinks;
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
