// The commands of tarnwick-rules that change the rules (RulesEdit.h).
#include "RulesEdit.h"

#include "RulesJson.h"
#include "TW_settings.h"
#include "TerminalText.h"

#include <File.h>

#include <algorithm>
#include <memory>
#include <stdio.h>
#include <string.h>

namespace rules_cli {

namespace {

// The rule a command names by its number in list, or the exit status of the
// refusal (-1 when found).
int find_rule(const std::string& command, const std::string& argument, const RuleSet& rules,
	size_t number)
{
	size_t count = rules.Rules().size();
	// Callers index with number - 1, which for 0 would wrap round to a huge value, so both ends
	// are checked here.
	if (number < 1 || number > count) {
		std::string have = count == 0 ? "there are no rules"
			: count == 1 ? "there is 1 rule" : "there are " + std::to_string(count) + " rules";
		return usage_error(command + ": no rule " + argument + ": " + have);
	}
	return -1;
}

// The whole of a file, or of standard input for "-".
bool read_input(const std::string& name, std::string* text)
{
	char buffer[65536];
	// A file that is really called "-" can still be given as "./-".
	if (name == "-") {
		size_t got;
		while ((got = fread(buffer, 1, sizeof(buffer), stdin)) > 0)
			text->append(buffer, got);
		// fread returns 0 both at the end and on an error; only ferror tells them apart.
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
	// A negative result from Read is itself the error code, so it goes to strerror as it is.
	if (got < 0) {
		error("cannot read " + quoted_file_name(name) + ": "
			+ strerror(static_cast<status_t>(got)));
		return false;
	}
	return true;
}

} // namespace

// Checks the command line first, then locks, loads, appends and saves. A damaged file passes
// load_settings and is refused by save_rules, so success is printed only after the save.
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
	// Taken before the load and held until the function returns, so that reading, changing and
	// writing form one step for everyone who takes this lock.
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
	// The new rule was appended last, so the number of rules is also its number in list.
	printf("Added rule %zu.\n", rules.Rules().size());
	if (!rule.link.empty() && rule.link[0] != '/') {
		fprintf(stderr, "%s: note: the link path is not absolute; the agent takes it from "
			"the directory it was started in\n", kProgram);
	}
	return finish_output();
}

// Handles remove, enable and disable; any command other than the first two is treated as disable,
// so the caller must pass no others.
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

	// This reference points into the vector and is invalid once erase has run; the remove branch
	// must not use it after that.
	Rule& rule = rules.Rules()[number - 1];
	const char* result;
	if (command == "remove") {
		rules.Rules().erase(rules.Rules().begin() + static_cast<long>(number - 1));
		result = "Removed";
	} else {
		bool active = command == "enable";
		// A rule already in the wanted state ends the command with success and without a save, so
		// the file is not replaced for nothing.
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
	// For a field whose value pointer is null, this is also the key given to CarriedString and
	// SetCarriedString.
	const char* name;
	// The shown field, or null for the carried string field of that name.
	std::string Rule::*value;
	// A rule without it can never do anything, so it cannot be emptied.
	bool required;
};

// The names are the user's, not the message's: "volume" here is stored as "vol". kUnmountField is
// defined in another file but set from a constant, before any start-up code runs, so this table
// can read it.
const SettableField kSettableFields[] = {
	{"volume", &Rule::volume, true},
	{"target", &Rule::target, true},
	{"link", &Rule::link, true},
	{"launch", &Rule::launch, false},
	{kUnmountField, nullptr, false},
};

// Settles number, field and value before taking the lock, so a wrong command line never touches
// the settings file. Whether the rule exists can be known only after the load.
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
	// The loop runs to the end even after a match, because it also gathers the names for the error
	// message below.
	for (const SettableField& known : kSettableFields) {
		if (options.arguments[1] == known.name)
			field = &known;
		names += std::string(names.empty() ? "" : ", ") + known.name;
	}
	if (field == nullptr)
		return usage_error("set: unknown field '" + printable(options.arguments[1]) + "' (one of "
			+ names + ")");
	const std::string& value = options.arguments[2];
	// An empty value is accepted for the fields that are not required: set 2 launch "" clears the
	// launch command of rule 2.
	if (field->required && value.empty()) {
		std::string upper = field->name;
		// The shift works only for the letters a to z, so a required field needs a name made of
		// these alone; "link" becomes "LINK".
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
	// A shown field is read through its member pointer, a carried one by its name; the write below
	// makes the same choice.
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
	// value[0] exists here, since link is a required field and an empty value was refused above.
	if (field->value == &Rule::link && value[0] != '/') {
		fprintf(stderr, "%s: note: the link path is not absolute; the agent takes it from "
			"the directory it was started in\n", kProgram);
	}
	return finish_output();
}

// The top-level field that switches the agent's desktop notifications; on
// when it is missing.
const char* const kNotifyField = "notify";

// Without an argument it shows the setting, with "on" or "off" it changes it. Both ways share the
// load and the lookup, and the change flag separates them.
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
	// The pointer is declared outside the condition so that the lock, once taken, lasts until the
	// function returns.
	if (change)
		lock = std::make_unique<SettingsWriteLock>();
	Settings settings;
	if (!load_settings(&settings))
		return kExitFile;
	// For a change the warning would be misleading, as nothing is shown; save_rules reports the
	// damage instead.
	if (settings.damaged && !change)
		warn_damaged(settings);
	RuleSet rules(settings.message);
	bool on;
	// A field that is missing or holds no boolean counts as on.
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
	// AddBool on an existing name would append a second value, and FindBool would go on reading
	// the first, so the old field goes first.
	rules.TopLevel().RemoveName(kNotifyField);
	rules.TopLevel().AddBool(kNotifyField, wanted);
	int status = save_rules(settings, rules, false);
	if (status != kExitOK)
		return status;
	printf("Notifications are %s.\n", wanted ? "on" : "off");
	return finish_output();
}

// Reads and parses the whole input before taking the lock, so waiting on standard input holds up
// no other writer and a bad file leaves the settings untouched.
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
	// The old rules are dropped as a whole, not merged; an empty import leaves no rules.
	rules.Rules() = imported;
	// Passing true lets an import replace rule fields that do not line up, which the other
	// commands refuse to rewrite. Damage and unknown fields still stop it.
	int status = save_rules(settings, rules, true);
	if (status != kExitOK)
		return status;
	printf("Imported %zu rule%s.\n", imported.size(), imported.size() == 1 ? "" : "s");
	return finish_output();
}

} // namespace rules_cli
