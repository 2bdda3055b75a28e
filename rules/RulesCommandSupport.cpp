// What the commands of tarnwick-rules share (RulesCommandSupport.h).
#include "RulesCommandSupport.h"

#include "TW_settings.h"
#include "TerminalText.h"

#include <Errors.h>

#include <charconv>
#include <stdio.h>
#include <string.h>

namespace rules_cli {

// Gives the commands one way to load, check and save the settings file and to report trouble on
// standard error. load_settings fills a Settings, a RuleSet is made from its message, and
// save_rules writes the rules back once its checks have passed. A damaged file still counts as
// loaded and differs only by its flag, so a caller must look at the flag itself or leave that to
// save_rules.
const char* const kUnmountField = "unmount";

const char* const kProgram = "tarnwick-rules";

void error(const std::string& message)
{
	fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

int usage_error(const std::string& message)
{
	error(message);
	fprintf(stderr, "Try '%s --help'.\n", kProgram);
	return kExitUsage;
}

std::string printable(const std::string& text)
{
	return shown_text(text).text;
}

std::string quoted(const BPath& path)
{
	// Path() is null for a path that was never set, and a std::string must not be built from null.
	return quoted_file_name(path.Path() != nullptr ? path.Path() : "");
}

bool load_settings(Settings* settings)
{
	status_t status = SettingsPath(&settings->path);
	if (status != B_OK) {
		error(std::string("cannot find the settings directory: ") + strerror(status));
		return false;
	}
	status = LoadSettings(&settings->message);
	if (status == B_ENTRY_NOT_FOUND) {
		settings->message.MakeEmpty();
		return true;
	}
	// Returns true so that commands that show rules can go on; save_rules refuses on the flag.
	if (status == B_BAD_DATA) {
		settings->damaged = true;
		return true;
	}
	if (status != B_OK) {
		error("cannot read " + quoted(settings->path) + ": " + strerror(status));
		return false;
	}
	return true;
}

// The wording fits only commands that show something; save_rules has its own message for a refused
// change.
void warn_damaged(const Settings& settings)
{
	error(quoted(settings.path) + " is damaged or not a settings file; only what "
		"could be read before the damage is shown");
}

void warn_inconsistent(const Settings& settings, const RuleSet& rules)
{
	std::string inconsistency = rules.Inconsistency();
	if (inconsistency.empty())
		return;
	error("warning: in " + quoted(settings.path) + " " + inconsistency);
	fprintf(stderr, "%s: the rules are shown as the editor shows them: one per \"vol\" value\n",
		kProgram);
}

bool read_rules(Settings* settings, std::optional<RuleSet>* rules)
{
	if (!load_settings(settings))
		return false;
	if (settings->damaged)
		warn_damaged(*settings);
	// RuleSet has no default constructor, so the caller passes an empty optional that is filled
	// once the message is loaded.
	rules->emplace(settings->message);
	warn_inconsistent(*settings, **rules);
	return true;
}

// Takes no lock itself: the caller must hold a SettingsWriteLock since before load_settings, or a
// change made in between could be overwritten.
int save_rules(const Settings& settings, const RuleSet& rules, bool replacingRules)
{
	if (settings.damaged) {
		error(quoted(settings.path) + " is damaged or not a settings file: "
			"rewriting it would lose what follows the damage; nothing was changed (move it "
			"aside to start afresh)");
		return kExitFile;
	}
	// Asked before Build, whose status says nothing about fields it leaves out.
	std::string problem = rules.RewriteProblem(replacingRules);
	if (!problem.empty()) {
		error(quoted(settings.path) + ": " + problem + "; nothing was changed");
		if (!replacingRules) {
			fprintf(stderr, "%s: 'export' shows the rules as the editor sees them, and "
				"'import' of that replaces them all\n", kProgram);
		}
		return kExitFile;
	}
	BMessage message;
	status_t status = rules.Build(&message);
	if (status == B_OK)
		status = SaveSettings(message);
	if (status == B_FILE_TOO_LARGE) {
		error("the rules would make " + quoted(settings.path) + " larger than "
			+ std::to_string(kMaxSettingsSize / (1024 * 1024)) + " MiB, more than Tarnwick "
			"reads; nothing was changed");
		return kExitFile;
	}
	if (status != B_OK) {
		error("cannot write " + quoted(settings.path) + ": " + strerror(status));
		return kExitFile;
	}
	return kExitOK;
}

int expect_arguments(const std::string& command, const Options& options, size_t count,
	const char* names)
{
	if (options.arguments.size() == count)
		return -1;
	if (options.arguments.size() < count)
		return usage_error(command + " needs " + names);
	// Arguments count from 0, so arguments[count] is the first one too many: the fourth for "add",
	// which takes three.
	return usage_error(command + ": unexpected argument '" + options.arguments[count] + "'");
}

bool parse_number(const std::string& text, size_t* number)
{
	if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	// A number too large for size_t fails through ec. "0" passes here and is refused by find_rule,
	// and "007" is read as 7.
	auto result = std::from_chars(text.data(), text.data() + text.size(), *number);
	return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

} // namespace rules_cli
