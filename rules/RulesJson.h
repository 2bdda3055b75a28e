// The rules as a JSON document, for export, import and "list --json":
//
//   {"rules": [{"volume": "...", "target": "...", "link": "...",
//               "launch": "...", "unmount": "...", "active": true}, ...]}
//
// Every key but "unmount" is required and no other is accepted, so a
// misspelt key is an error rather than a silently empty value. "unmount" is
// written for the rules of a file that has the field.
//
// Values are bytes, which need not be UTF-8 (a path in another encoding).
// Every byte that is not part of a valid UTF-8 character is written as the
// escape of a lone low surrogate, \udc80 to \udcff for the bytes 0x80 to 0xff,
// as Python's "surrogateescape" reads and writes them; valid UTF-8 never
// holds a surrogate, so the escape reads back to the very bytes.
#ifndef TW_RULES_JSON_H
#define TW_RULES_JSON_H

#include "Rule.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The document, indented, with a final newline.
std::string RulesToJson(const std::vector<Rule>& rules);

// Reads a whole document. On any fault *rules is left alone and *error says
// where the fault is.
bool RulesFromJson(const std::string& text, std::vector<Rule>* rules, std::string* error);

// Whether the text can go into a JSON string as it is: valid UTF-8.
bool IsJsonText(const std::string& text);

// For any document of these commands: a string value of any bytes, to be put
// into the document, and the document's text, indented by two blanks with a
// final newline, in which such values are written with the escape above.
nlohmann::ordered_json JsonBytes(const std::string& bytes);
std::string DumpJson(const nlohmann::ordered_json& document);

#endif
