// The command line of tarnwick-rules: its options, the dispatch to each
// command, and the commands that only read (list, export, check, volumes;
// status is StatusCommand.cpp). Those that change the rules are
// RulesEdit.cpp. Every change goes through the settings code the editor uses
// (LoadSettings, SaveSettings), so the file keeps the editor's layout and a
// running agent applies the change as soon as the file is replaced.
//
// Options are read with getopt_long from <getopt.h>: a C library header, the
// one this program takes beyond the kits and the standard library, since
// command-line parsing is no part of the kits.
#include "RulesCommand.h"

#include "LinkCheck.h"
#include "RuleSet.h"
#include "RulesCommandSupport.h"
#include "RulesEdit.h"
#include "RulesJson.h"
#include "StatusCommand.h"
#include "TerminalText.h"
#include "VolumesCommand.h"

#include <getopt.h>
#include <locale.h>
#include <optional>
#include <stdio.h>
#include <string>
#include <vector>

#ifndef TW_VERSION
#define TW_VERSION "unknown"
#endif

namespace rules_cli {
namespace {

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
} // namespace rules_cli

int RunRulesCommand(int argc, char** argv)
{
	using namespace rules_cli;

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
