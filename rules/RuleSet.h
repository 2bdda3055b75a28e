// The rules of a settings message as the editor sees them, and the rewrite of
// the message with changed rules and everything else kept.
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
	explicit RuleSet(const BMessage& settings);

	std::vector<Rule>& Rules() { return fRules; }
	const std::vector<Rule>& Rules() const { return fRules; }

	// Empty when every rule field is of its type and all five have as many
	// values; otherwise a sentence saying how they differ. The agent counts
	// rules by "active" and the editor by "vol", so such a file means two
	// different things to the two of them.
	std::string Inconsistency() const;

	// Empty when Build keeps every value of the original message; otherwise
	// why it would not. With replacingRules the old rule fields do not count,
	// since the caller means to drop them.
	std::string RewriteProblem(bool replacingRules) const;

	// The original message with its rule fields replaced by Rules(): the same
	// code, "winrect" first, the rules field by field in the order "vol",
	// "target", "link", "launch", "active", and "scrollbar" last, as the editor
	// writes it.
	status_t Build(BMessage* message) const;

private:
	BMessage fOriginal;
	std::vector<Rule> fRules;
};

#endif
