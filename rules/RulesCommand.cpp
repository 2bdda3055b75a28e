// The commands of tarnwick-rules. Every change goes through the settings code
// the editor uses (LoadSettings, SaveSettings), so the file keeps the editor's
// layout and a running agent applies the change as soon as the file is
// replaced. A command that changes the rules holds the writers' lock from its
// read to its save, so that writers at the same time take turns.
//
// Options are read with getopt_long from <getopt.h>: a C library header, the
// one this program takes beyond the kits and the standard library, since
// command-line parsing is no part of the kits.
#include "RulesCommand.h"

#include "LinkCheck.h"
#include "RuleSet.h"
#include "RulesJson.h"
#include "StatusCommand.h"
#include "TW_match.h"
#include "TW_settings.h"
#include "TerminalText.h"
#include "VolumesCommand.h"

#include <Errors.h>
#include <File.h>
#include <Path.h>

#include <algorithm>
#include <charconv>
#include <getopt.h>
#include <locale.h>
#include <memory>
#include <optional>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#ifndef TW_VERSION
#define TW_VERSION "unknown"
#endif

namespace {

// The rule field of the command run at unmount, which the editor does not
// show and every rewrite carries.
const char* const kUnmountField = "unmount";

const char* const kProgram = "tarnwick-rules";

enum {
	kExitOK = 0,
	kExitFile = 1,
	kExitUsage = 2
};

const char* const kHelpText =
	"Usage: tarnwick-rules COMMAND [ARGUMENTS]\n"
	"Manage Tarnwick's rules without the editor window.\n"
	"\n"
	"Commands:\n"
	"  list [--json]                  show the rules, numbered from 1\n"
	"  add VOLUME TARGET LINK [--launch COMMAND] [--unmount COMMAND] [--inactive]\n"
	"                                 append a rule (active unless --inactive)\n"
	"  remove N                       remove rule N\n"
	"  enable N                       make rule N active\n"
	"  disable N                      make rule N inactive\n"
	"  set N FIELD VALUE              change one field of rule N: volume, target,\n"
	"                                 link, launch or unmount\n"
	"  export                         write the rules as JSON to standard output\n"
	"  import FILE                    replace the rules with those of a JSON file\n"
	"                                 (- for standard input)\n"
	"  check                          for each active rule: is its volume mounted,\n"
	"                                 and does its link stand\n"
	"  status [--json]                the links the running agent holds\n"
	"  notify [on|off]                show or switch the desktop notifications of\n"
	"                                 failures (on unless switched off)\n"
	"  volumes [--json]               the mounted volumes as Tarnwick names them,\n"
	"                                 with the active rules that name each\n"
	"\n"
	"Options:\n"
	"  -h, --help                     show this text\n"
	"  -V, --version                  show the version\n"
	"\n"
	"The rules are in $XDG_CONFIG_HOME/Halvorn.Tarnwick (~/.config when unset).\n"
	"Exit status: 0 done; 1 a file could not be read or written, or check found\n"
	"a link of a mounted volume not in place; 2 wrong command line.\n"
	"See tarnwick-rules(1).\n";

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

// The option getopt_long has just refused, as the user wrote it: a short
// option by its letter, a known long one that lacks its value by its name.
std::string refused_option(char** argv, const struct option* options)
{
	for (const struct option* known = options; optopt != 0 && known->name != nullptr; known++) {
		if (known->val == optopt && optopt >= 256)
			return std::string("--") + known->name;
	}
	if (optopt > 0 && optopt < 256)
		return std::string("-") + static_cast<char>(optopt);
	return argv[optind - 1];
}

// A value as the terminal shows it (TerminalText.h).
std::string printable(const std::string& text)
{
	return shown_text(text).text;
}

// A file name in an error message.
std::string quoted(const BPath& path)
{
	return quoted_file_name(path.Path() != nullptr ? path.Path() : "");
}

// The settings file as loaded, and how the load went.
struct Settings {
	BPath path;
	BMessage message;
	bool damaged = false;
};

// Loads the settings file; a missing file is an empty rule set. On failure
// reports and returns false.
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

// The rules for a command that shows them: a damaged file shows what it held
// before the damage, and that, like rules that do not line up, is warned of.
bool read_rules(Settings* settings, std::optional<RuleSet>* rules)
{
	if (!load_settings(settings))
		return false;
	if (settings->damaged)
		warn_damaged(*settings);
	rules->emplace(settings->message);
	warn_inconsistent(*settings, **rules);
	return true;
}

// Writes the rules back. Refuses, changing nothing, when the file holds
// anything the rewrite would lose.
int save_rules(const Settings& settings, const RuleSet& rules, bool replacingRules)
{
	if (settings.damaged) {
		error(quoted(settings.path) + " is damaged or not a settings file: "
			"rewriting it would lose what follows the damage; nothing was changed (move it "
			"aside to start afresh)");
		return kExitFile;
	}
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

// What a command was given: its options and its arguments.
struct Options {
	bool json = false;
	bool inactive = false;
	std::string launch;
	std::string unmount;
	std::vector<std::string> arguments;
};

enum {
	kOptionJson = 1000,
	kOptionLaunch,
	kOptionUnmount,
	kOptionInactive
};

// Parses the command's own options and arguments; argv[0] is the command.
// Returns -1 to go on, or the exit status.
int parse_command(int argc, char** argv, const std::string& command, Options* options)
{
	static const struct option kCommandOptions[] = {
		{"help", no_argument, nullptr, 'h'},
		{"json", no_argument, nullptr, kOptionJson},
		{"launch", required_argument, nullptr, kOptionLaunch},
		{"unmount", required_argument, nullptr, kOptionUnmount},
		{"inactive", no_argument, nullptr, kOptionInactive},
		{nullptr, 0, nullptr, 0},
	};
	// Restart getopt's scan, permuting, so options may follow the arguments.
	optind = 0;
	opterr = 0;
	int option;
	int index = -1;
	while ((option = getopt_long(argc, argv, ":h", kCommandOptions, &index)) != -1) {
		bool allowed = true;
		switch (option) {
			case 'h':
				fputs(kHelpText, stdout);
				return finish_output();
			case kOptionJson:
				allowed = command == "list" || command == "status" || command == "volumes";
				options->json = true;
				break;
			case kOptionLaunch:
				allowed = command == "add";
				options->launch = optarg;
				break;
			case kOptionUnmount:
				allowed = command == "add";
				options->unmount = optarg;
				break;
			case kOptionInactive:
				allowed = command == "add";
				options->inactive = true;
				break;
			case ':':
				return usage_error(command + ": option '" + refused_option(argv, kCommandOptions)
					+ "' needs a value");
			default:
				return usage_error(command + ": unknown option '"
					+ refused_option(argv, kCommandOptions) + "'");
		}
		if (!allowed)
			return usage_error(command + ": no option '--" + kCommandOptions[index].name
				+ "' for this command");
	}
	for (int i = optind; i < argc; i++)
		options->arguments.push_back(argv[i]);
	return -1;
}

int expect_arguments(const std::string& command, const Options& options, size_t count,
	const char* names)
{
	if (options.arguments.size() == count)
		return -1;
	if (options.arguments.size() < count)
		return usage_error(command + " needs " + names);
	return usage_error(command + ": unexpected argument '" + options.arguments[count] + "'");
}

// A rule number as list shows it: decimal digits only, from 1.
bool parse_number(const std::string& text, size_t* number)
{
	if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	auto result = std::from_chars(text.data(), text.data() + text.size(), *number);
	return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

int list_rules(const Options& options)
{
	Settings settings;
	std::optional<RuleSet> read;
	if (!read_rules(&settings, &read))
		return kExitFile;
	const RuleSet& rules = *read;

	if (options.json) {
		fputs(RulesToJson(rules.Rules()).c_str(), stdout);
	} else if (rules.Rules().empty()) {
		puts("No rules.");
	} else {
		// Columns line up by the width each text takes on the terminal.
		// The unmount column only where some rule has such a command: most
		// have none.
		bool unmount = false;
		for (const Rule& rule : rules.Rules())
			unmount = unmount || !rule.CarriedString(kUnmountField).empty();
		std::vector<std::vector<ShownText>> rows;
		rows.push_back({shown_text("#"), shown_text("ACTIVE"), shown_text("VOLUME"),
			shown_text("TARGET"), shown_text("LINK"), shown_text("LAUNCH")});
		if (unmount)
			rows.back().push_back(shown_text("UNMOUNT"));
		for (size_t i = 0; i < rules.Rules().size(); i++) {
			const Rule& rule = rules.Rules()[i];
			rows.push_back({shown_text(std::to_string(i + 1)),
				shown_text(rule.active ? "yes" : "no"), shown_text(rule.volume),
				shown_text(rule.target), shown_text(rule.link), shown_text(rule.launch)});
			if (unmount)
				rows.back().push_back(shown_text(rule.CarriedString(kUnmountField)));
		}
		// Rule numbers line up on the right, text on the left.
		print_columns(rows, true);
	}
	int status = finish_output();
	return settings.damaged ? kExitFile : status;
}

int add_rule(const Options& options)
{
	int done = expect_arguments("add", options, 3, "VOLUME, TARGET and LINK");
	if (done >= 0)
		return done;
	// A rule without one of these can never do anything. (import takes them:
	// the editor saves its empty row, and export then import keeps a file.)
	static const char* const kFields[] = {"VOLUME", "TARGET", "LINK"};
	for (size_t i = 0; i < 3; i++) {
		if (options.arguments[i].empty())
			return usage_error(std::string("add: ") + kFields[i]
				+ " is empty; nothing was changed");
	}
	SettingsWriteLock lock;
	Settings settings;
	if (!load_settings(&settings))
		return kExitFile;
	RuleSet rules(settings.message);
	Rule rule;
	rule.volume = options.arguments[0];
	rule.target = options.arguments[1];
	rule.link = options.arguments[2];
	rule.launch = options.launch;
	// A file without unmount commands stays without the field.
	if (!options.unmount.empty())
		rule.SetCarriedString(kUnmountField, options.unmount);
	rule.active = !options.inactive;
	rules.Rules().push_back(rule);
	int status = save_rules(settings, rules, false);
	if (status != kExitOK)
		return status;
	printf("Added rule %zu.\n", rules.Rules().size());
	if (!rule.link.empty() && rule.link[0] != '/') {
		fprintf(stderr, "%s: note: the link path is not absolute; the agent takes it from "
			"the directory it was started in\n", kProgram);
	}
	return finish_output();
}

// The rule a command names by its number in list, or the exit status of the
// refusal (-1 when found).
int find_rule(const std::string& command, const std::string& argument, const RuleSet& rules,
	size_t number)
{
	size_t count = rules.Rules().size();
	if (number < 1 || number > count) {
		std::string have = count == 0 ? "there are no rules"
			: count == 1 ? "there is 1 rule" : "there are " + std::to_string(count) + " rules";
		return usage_error(command + ": no rule " + argument + ": " + have);
	}
	return -1;
}

// remove, enable and disable: one rule, by its number in list.
int change_rule(const std::string& command, const Options& options)
{
	int done = expect_arguments(command, options, 1, "a rule number");
	if (done >= 0)
		return done;
	size_t number;
	if (!parse_number(options.arguments[0], &number))
		return usage_error(command + ": '" + options.arguments[0] + "' is not a rule number");

	SettingsWriteLock lock;
	Settings settings;
	if (!load_settings(&settings))
		return kExitFile;
	RuleSet rules(settings.message);
	done = find_rule(command, options.arguments[0], rules, number);
	if (done >= 0)
		return done;

	Rule& rule = rules.Rules()[number - 1];
	const char* result;
	if (command == "remove") {
		rules.Rules().erase(rules.Rules().begin() + static_cast<long>(number - 1));
		result = "Removed";
	} else {
		bool active = command == "enable";
		if (rule.active == active) {
			printf("Rule %zu is already %s.\n", number, active ? "active" : "inactive");
			return finish_output();
		}
		rule.active = active;
		result = active ? "Enabled" : "Disabled";
	}
	int status = save_rules(settings, rules, false);
	if (status != kExitOK)
		return status;
	printf("%s rule %zu.\n", result, number);
	return finish_output();
}

// The fields set can change, by the names the user gives them. "unmount",
// the command run when the volume goes, is no column of the editor's and is
// carried with its rule.
struct SettableField {
	const char* name;
	// The shown field, or null for the carried string field of that name.
	std::string Rule::*value;
	// A rule without it can never do anything, so it cannot be emptied.
	bool required;
};

const SettableField kSettableFields[] = {
	{"volume", &Rule::volume, true},
	{"target", &Rule::target, true},
	{"link", &Rule::link, true},
	{"launch", &Rule::launch, false},
	{kUnmountField, nullptr, false},
};

int set_rule(const Options& options)
{
	int done = expect_arguments("set", options, 3, "a rule number, a FIELD and a VALUE");
	if (done >= 0)
		return done;
	size_t number;
	if (!parse_number(options.arguments[0], &number))
		return usage_error("set: '" + options.arguments[0] + "' is not a rule number");
	const SettableField* field = nullptr;
	std::string names;
	for (const SettableField& known : kSettableFields) {
		if (options.arguments[1] == known.name)
			field = &known;
		names += std::string(names.empty() ? "" : ", ") + known.name;
	}
	if (field == nullptr)
		return usage_error("set: unknown field '" + printable(options.arguments[1]) + "' (one of "
			+ names + ")");
	const std::string& value = options.arguments[2];
	if (field->required && value.empty()) {
		std::string upper = field->name;
		std::transform(upper.begin(), upper.end(), upper.begin(),
			[](char c) { return static_cast<char>(c - 'a' + 'A'); });
		return usage_error("set: " + upper + " is empty; nothing was changed");
	}

	SettingsWriteLock lock;
	Settings settings;
	if (!load_settings(&settings))
		return kExitFile;
	RuleSet rules(settings.message);
	done = find_rule("set", options.arguments[0], rules, number);
	if (done >= 0)
		return done;
	Rule& rule = rules.Rules()[number - 1];
	std::string stored = field->value != nullptr ? rule.*(field->value)
		: rule.CarriedString(field->name);
	if (stored == value) {
		printf("Rule %zu already has that %s.\n", number, field->name);
		return finish_output();
	}
	if (field->value != nullptr)
		rule.*(field->value) = value;
	else
		rule.SetCarriedString(field->name, value);
	int status = save_rules(settings, rules, false);
	if (status != kExitOK)
		return status;
	printf("Changed the %s of rule %zu.\n", field->name, number);
	if (field->value == &Rule::link && value[0] != '/') {
		fprintf(stderr, "%s: note: the link path is not absolute; the agent takes it from "
			"the directory it was started in\n", kProgram);
	}
	return finish_output();
}

// The top-level field that switches the agent's desktop notifications; on
// when it is missing.
const char* const kNotifyField = "notify";

int notify_setting(const Options& options)
{
	if (options.arguments.size() > 1)
		return usage_error("notify: unexpected argument '" + options.arguments[1] + "'");
	bool change = !options.arguments.empty();
	bool wanted = true;
	if (change) {
		const std::string& word = options.arguments[0];
		if (word != "on" && word != "off")
			return usage_error("notify: '" + printable(word) + "' is neither on nor off");
		wanted = word == "on";
	}

	// Only a change takes the writers' lock.
	std::unique_ptr<SettingsWriteLock> lock;
	if (change)
		lock = std::make_unique<SettingsWriteLock>();
	Settings settings;
	if (!load_settings(&settings))
		return kExitFile;
	if (settings.damaged && !change)
		warn_damaged(settings);
	RuleSet rules(settings.message);
	bool on;
	if (rules.TopLevel().FindBool(kNotifyField, &on) != B_OK)
		on = true;
	if (!change) {
		printf("Notifications are %s.\n", on ? "on" : "off");
		int status = finish_output();
		return settings.damaged ? kExitFile : status;
	}
	if (on == wanted) {
		printf("Notifications are already %s.\n", on ? "on" : "off");
		return finish_output();
	}
	rules.TopLevel().RemoveName(kNotifyField);
	rules.TopLevel().AddBool(kNotifyField, wanted);
	int status = save_rules(settings, rules, false);
	if (status != kExitOK)
		return status;
	printf("Notifications are %s.\n", wanted ? "on" : "off");
	return finish_output();
}

int list_volumes(const Options& options)
{
	int done = expect_arguments("volumes", options, 0, "");
	if (done >= 0)
		return done;
	Settings settings;
	std::optional<RuleSet> read;
	if (!read_rules(&settings, &read))
		return kExitFile;
	const RuleSet& rules = *read;
	int status = ShowVolumes(rules.Rules(), options.json);
	return status != kExitOK || settings.damaged ? kExitFile : kExitOK;
}

int export_rules(const Options& options)
{
	int done = expect_arguments("export", options, 0, "");
	if (done >= 0)
		return done;
	Settings settings;
	if (!load_settings(&settings))
		return kExitFile;
	if (settings.damaged) {
		error(quoted(settings.path) + " is damaged or not a settings file: nothing "
			"is exported ('list' shows what could be read)");
		return kExitFile;
	}
	RuleSet rules(settings.message);
	warn_inconsistent(settings, rules);
	fputs(RulesToJson(rules.Rules()).c_str(), stdout);
	return finish_output();
}

// The whole of a file, or of standard input for "-".
bool read_input(const std::string& name, std::string* text)
{
	char buffer[65536];
	if (name == "-") {
		size_t got;
		while ((got = fread(buffer, 1, sizeof(buffer), stdin)) > 0)
			text->append(buffer, got);
		if (ferror(stdin)) {
			error("cannot read standard input");
			return false;
		}
		return true;
	}
	BFile file(name.c_str(), B_READ_ONLY);
	if (file.InitCheck() != B_OK) {
		error("cannot open " + quoted_file_name(name) + ": " + strerror(file.InitCheck()));
		return false;
	}
	ssize_t got;
	while ((got = file.Read(buffer, sizeof(buffer))) > 0)
		text->append(buffer, static_cast<size_t>(got));
	if (got < 0) {
		error("cannot read " + quoted_file_name(name) + ": "
			+ strerror(static_cast<status_t>(got)));
		return false;
	}
	return true;
}

int import_rules(const Options& options)
{
	int done = expect_arguments("import", options, 1, "a FILE (- for standard input)");
	if (done >= 0)
		return done;
	const std::string& name = options.arguments[0];
	std::string text;
	if (!read_input(name, &text))
		return kExitFile;
	std::vector<Rule> imported;
	std::string problem;
	if (!RulesFromJson(text, &imported, &problem)) {
		error((name == "-" ? std::string("standard input") : quoted_file_name(name)) + ": "
			+ problem + "; nothing was changed");
		return kExitFile;
	}

	SettingsWriteLock lock;
	Settings settings;
	if (!load_settings(&settings))
		return kExitFile;
	RuleSet rules(settings.message);
	rules.Rules() = imported;
	int status = save_rules(settings, rules, true);
	if (status != kExitOK)
		return status;
	printf("Imported %zu rule%s.\n", imported.size(), imported.size() == 1 ? "" : "s");
	return finish_output();
}

int check_rules(const Options& options)
{
	int done = expect_arguments("check", options, 0, "");
	if (done >= 0)
		return done;
	Settings settings;
	std::optional<RuleSet> read;
	if (!read_rules(&settings, &read))
		return kExitFile;
	const RuleSet& rules = *read;

	bool allStand = true;
	bool anyActive = false;
	for (size_t i = 0; i < rules.Rules().size(); i++) {
		const Rule& rule = rules.Rules()[i];
		if (!rule.active)
			continue;
		anyActive = true;
		LinkCheck check(rule);
		std::string where = check.WhereText(rule, printable);
		std::string state = check.LinkText(rule, printable);
		printf("rule %zu (%s): %s; %s\n", i + 1, printable(rule.volume).c_str(), where.c_str(),
			state.c_str());
		if (check.Mounted() && check.LinkState() != LinkCheck::kStands)
			allStand = false;
	}
	if (!anyActive)
		puts("No active rules.");
	int status = finish_output();
	if (status != kExitOK || settings.damaged)
		return kExitFile;
	return allStand ? kExitOK : kExitFile;
}

} // namespace

int RunRulesCommand(int argc, char** argv)
{
	// The user's character set, for display widths and what can be printed;
	// messages and numbers stay as they are.
	setlocale(LC_CTYPE, "");
	static const struct option kGlobalOptions[] = {
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};
	// "+": stop at the command, whose options are its own.
	opterr = 0;
	int option;
	while ((option = getopt_long(argc, argv, "+hV", kGlobalOptions, nullptr)) != -1) {
		switch (option) {
			case 'h':
				fputs(kHelpText, stdout);
				return finish_output();
			case 'V':
				printf("%s %s\n", kProgram, TW_VERSION);
				return finish_output();
			default:
				return usage_error("unknown option '" + refused_option(argv, kGlobalOptions) + "'");
		}
	}
	if (optind >= argc)
		return usage_error("no command given");

	std::string command = argv[optind];
	static const char* const kCommands[] = {"list", "add", "remove", "enable", "disable", "notify",
		"export", "import", "check", "status", "set", "volumes"};
	bool known = false;
	for (const char* name : kCommands)
		known = known || command == name;
	if (!known)
		return usage_error("unknown command '" + command + "'");

	Options options;
	int done = parse_command(argc - optind, argv + optind, command, &options);
	if (done >= 0)
		return done;

	if (command == "list") {
		int status = expect_arguments("list", options, 0, "");
		return status >= 0 ? status : list_rules(options);
	}
	if (command == "add")
		return add_rule(options);
	if (command == "export")
		return export_rules(options);
	if (command == "notify")
		return notify_setting(options);
	if (command == "set")
		return set_rule(options);
	if (command == "volumes")
		return list_volumes(options);
	if (command == "import")
		return import_rules(options);
	if (command == "check")
		return check_rules(options);
	if (command == "status") {
		int status = expect_arguments("status", options, 0, "");
		return status >= 0 ? status : ShowStatus(options.json);
	}
	return change_rule(command, options);
}
