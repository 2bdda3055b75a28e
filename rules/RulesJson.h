// The rules as a JSON document, for export, import and "list --json":
//
//   {"rules": [{"volume": "...", "target": "...", "link": "...",
//               "launch": "...", "unmount": "...", "active": true}, ...]}
//
// Every key but "unmount" is required and no other is accepted, so a
// misspelt key is an error rather than a silently empty value. "unmount" is
// written for the rules of a file that has the field.
#ifndef TW_RULES_JSON_H
#define TW_RULES_JSON_H

#include "Rule.h"

#include <string>
#include <vector>

// The document, indented, with a final newline. Fails with the reason when a
// value is not valid UTF-8, which JSON cannot carry.
bool RulesToJson(const std::vector<Rule>& rules, std::string* json, std::string* error);

// Reads a whole document. On any fault *rules is left alone and *error says
// where the fault is.
bool RulesFromJson(const std::string& text, std::vector<Rule>* rules, std::string* error);

// Whether the text can go into a JSON string: valid UTF-8.
bool IsJsonText(const std::string& text);

#endif
