// The rules of a settings message, and the rewrite of the message with
// changed rules and everything else kept: every writer of the settings file
// (the editor, tarnwick-rules) goes through this, so a field that one of them
// does not know survives its rewrites.
//
// A field is a rule field when it is one of the five shown ones ("vol",
// "target", "link", "launch", "active"), a known one that the rows do not
// show ("unmount"), or, for a name this program does not know, when it holds
// exactly one value per rule and there are at least two rules (with one rule
// a single value could as well be a setting of the whole file, and is kept
// as one). Every other field ("winrect", "scrollbar", "notify", ...) belongs
// to the whole file.
#ifndef TW_RULE_SET_H
#define TW_RULE_SET_H

#include "Rule.h"

#include <Message.h>

#include <string>
#include <vector>

class RuleSet {
public:
	// Reads the rules the way the editor does: one rule per "vol" value, and a
	// value missing from another field read as empty (inactive for "active").
	// Each rule takes the values at its index of the other rule fields along.
	explicit RuleSet(const BMessage& settings);

	std::vector<Rule>& Rules() { return fRules; }
	const std::vector<Rule>& Rules() const { return fRules; }

	// The fields of the whole file, in the order read, values as stored. A
	// writer that sets one of its own (the editor's "winrect") replaces it
	// here; Build writes them all back.
	BMessage& TopLevel() { return fTopLevel; }
	const BMessage& TopLevel() const { return fTopLevel; }

	// Empty when every rule field is of its type and all five have as many
	// values; otherwise a sentence saying how they differ. The agent counts
	// rules by "active" and the editor by "vol", so such a file means two
	// different things to the two of them.
	std::string Inconsistency() const;

	// Empty when Build keeps every value of the original message; otherwise
	// why it would not. With replacingRules the old rule fields do not count,
	// since the caller means to drop them.
	std::string RewriteProblem(bool replacingRules) const;

	// The message again with its rules replaced by Rules(): the same code,
	// "winrect" first, the shown rule fields field by field in the order
	// "vol", "target", "link", "launch", "active", then the other rule fields
	// in the order read, one value per rule (a rule without one gets an empty
	// value of the field's type), then the other fields of the file in the
	// order read ("scrollbar" among them).
	status_t Build(BMessage* message) const;

private:
	// A rule field besides the five, as the message held it.
	struct CarriedField {
		std::string name;
		type_code type;
		int32 count;
	};

	BMessage fOriginal;
	BMessage fTopLevel;
	std::vector<CarriedField> fCarriedFields;
	std::vector<Rule> fRules;
	// The number of rules read.
	int32 fReadCount = 0;
};

#endif
