// The link agent: the rules' launch and unmount commands, started without
// waiting, and the report of one that failed.
#include "TW_app.h"

#include "TW_appPrivate.h"
#include "TW_match.h"
#include "TW_report.h"

#include <string.h>

#include <string>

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
	for (auto [i, vol] : RuleWalk(fRules, volume.name.String(), volume.uuid.String())) {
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
