// What the commands of tarnwick-rules share: their exit statuses and
// messages, the settings file as they load and save it, and the options and
// arguments a command was given.
#ifndef TW_RULES_COMMAND_SUPPORT_H
#define TW_RULES_COMMAND_SUPPORT_H

#include "RuleSet.h"

#include <Message.h>
#include <Path.h>

#include <optional>
#include <string>
#include <vector>

namespace rules_cli {

// The rule field of the command run at unmount, which the editor does not
// show and every rewrite carries.
extern const char* const kUnmountField;

extern const char* const kProgram;

enum {
	kExitOK = 0,
	kExitFile = 1,
	kExitUsage = 2
};

// "tarnwick-rules: MESSAGE" on standard error.
void error(const std::string& message);
// That, the pointer to --help, and the status of a wrong command line.
int usage_error(const std::string& message);

// A value as the terminal shows it (TerminalText.h).
std::string printable(const std::string& text);
// A file name in an error message.
std::string quoted(const BPath& path);

// The settings file as loaded, and how the load went.
struct Settings {
	BPath path;
	BMessage message;
	bool damaged = false;
};

// Loads the settings file; a missing file is an empty rule set. On failure
// reports and returns false.
bool load_settings(Settings* settings);
void warn_damaged(const Settings& settings);
void warn_inconsistent(const Settings& settings, const RuleSet& rules);
// The rules for a command that shows them: a damaged file shows what it held
// before the damage, and that, like rules that do not line up, is warned of.
bool read_rules(Settings* settings, std::optional<RuleSet>* rules);
// Writes the rules back. Refuses, changing nothing, when the file holds
// anything the rewrite would lose.
int save_rules(const Settings& settings, const RuleSet& rules, bool replacingRules);

// What a command was given: its options and its arguments.
struct Options {
	bool json = false;
	bool inactive = false;
	std::string launch;
	std::string unmount;
	std::vector<std::string> arguments;
};

// -1 when the command has exactly count arguments, else the usage error's
// status; names says what they are ("VOLUME, TARGET and LINK").
int expect_arguments(const std::string& command, const Options& options, size_t count,
	const char* names);
// A rule number as list shows it: decimal digits only, from 1.
bool parse_number(const std::string& text, size_t* number);

} // namespace rules_cli

#endif
