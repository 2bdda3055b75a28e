// The commands of tarnwick-rules that change the rules: add, remove, enable,
// disable, set, notify and import. Each holds the writers' lock from its read
// of the settings file to its save, so that writers at the same time take
// turns, and returns the exit status.
#ifndef TW_RULES_EDIT_H
#define TW_RULES_EDIT_H

#include "RulesCommandSupport.h"

#include <string>

namespace rules_cli {

int add_rule(const Options& options);
// remove, enable and disable: one rule, by its number in list.
int change_rule(const std::string& command, const Options& options);
int set_rule(const Options& options);
int notify_setting(const Options& options);
int import_rules(const Options& options);

} // namespace rules_cli

#endif
