// Reading rules out of the settings message and writing them back.
#include "RuleSet.h"

#include <stdio.h>

namespace {

// Turns the parallel fields of a settings message into a list of Rule values and builds a new
// message from that list. The constructor keeps a copy of the whole message beside the rules;
// callers edit the list, and Build then takes the rules from it and the window fields from the
// copy. Value i of each rule field belongs to rule i, so the checks compare types and counts
// across the fields. RewriteProblem has to be asked before Build, which leaves out unknown fields
// without reporting an error.
struct RuleField {
	const char* name;
	type_code type;
};

// The first entry is the yardstick: Inconsistency compares the number of values in the other
// fields with that of "vol".
const RuleField kRuleFields[] = {
	{"vol", B_STRING_TYPE},
	{"target", B_STRING_TYPE},
	{"link", B_STRING_TYPE},
	{"launch", B_STRING_TYPE},
	{"active", B_BOOL_TYPE},
};

// The fields the editor writes around the rules, kept as they are.
const char* const kWindowFields[] = {"winrect", "scrollbar"};

// The stored bytes of a string value, without the zero the message keeps
// after them, so that a string holding a zero byte survives as well.
bool find_string(const BMessage& message, const char* name, int32 index, std::string* value)
{
	const void* data;
	ssize_t size;
	// The size includes the closing zero, so size 1 is an empty string and size 0 is refused
	// before the subtraction below.
	if (message.FindData(name, B_STRING_TYPE, index, &data, &size) != B_OK || size < 1)
		return false;
	value->assign(static_cast<const char*>(data), static_cast<size_t>(size - 1));
	return true;
}

status_t add_string(BMessage* message, const char* name, const std::string& value)
{
	return message->AddData(name, B_STRING_TYPE, value.c_str(),
		static_cast<ssize_t>(value.size() + 1));
}

// Copies every value of a field, whatever its type.
status_t copy_field(const BMessage& from, const char* name, BMessage* to)
{
	type_code type;
	int32 count;
	// A field the message lacks is no failure, so Build goes on without it.
	if (from.GetInfo(name, &type, &count) != B_OK)
		return B_OK;
	for (int32 i = 0; i < count; i++) {
		const void* data;
		ssize_t size;
		status_t status = from.FindData(name, type, i, &data, &size);
		if (status == B_OK)
			status = to->AddData(name, type, data, size);
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

int32 count_values(const BMessage& message, const char* name)
{
	int32 count = 0;
	if (message.GetInfo(name, nullptr, &count) != B_OK)
		return 0;
	return count;
}

} // namespace

RuleSet::RuleSet(const BMessage& settings)
	: fOriginal(settings)
{
	int32 count = 0;
	type_code type;
	// A "vol" field of another type yields no rules at all; Inconsistency reports the type.
	if (settings.GetInfo("vol", &type, &count) != B_OK || type != B_STRING_TYPE)
		count = 0;
	for (int32 i = 0; i < count; i++) {
		Rule rule;
		// A failed find_string leaves its string empty, so a field shorter than "vol" still gives
		// a rule.
		find_string(settings, "vol", i, &rule.volume);
		find_string(settings, "target", i, &rule.target);
		find_string(settings, "link", i, &rule.link);
		find_string(settings, "launch", i, &rule.launch);
		// Rule starts out active, so a missing value has to be turned into inactive here.
		if (settings.FindBool("active", i, &rule.active) != B_OK)
			rule.active = false;
		fRules.push_back(rule);
	}
}

std::string RuleSet::Inconsistency() const
{
	std::string problem;
	for (const RuleField& field : kRuleFields) {
		type_code type;
		if (fOriginal.GetInfo(field.name, &type) == B_OK && type != field.type) {
			problem += problem.empty() ? "" : "; ";
			problem += std::string("\"") + field.name + "\" holds values of the wrong type";
		}
	}

	// With three values in every field but two in "active", the text ends in "(vol 3, target 3,
	// link 3, launch 3, active 2)".
	int32 first = count_values(fOriginal, kRuleFields[0].name);
	bool equal = true;
	for (const RuleField& field : kRuleFields)
		equal = equal && count_values(fOriginal, field.name) == first;
	if (!equal) {
		std::string counts;
		for (const RuleField& field : kRuleFields) {
			char part[64];
			snprintf(part, sizeof(part), "%s%s %d", counts.empty() ? "" : ", ", field.name,
				static_cast<int>(count_values(fOriginal, field.name)));
			counts += part;
		}
		problem += problem.empty() ? "" : "; ";
		problem += "the rule fields have unequal numbers of values (" + counts + ")";
	}
	return problem;
}

std::string RuleSet::RewriteProblem(bool replacingRules) const
{
	// The message cannot name its fields to us, so a field we do not know is
	// found by counting; it could not be carried over.
	int32 known = 0;
	for (const RuleField& field : kRuleFields)
		known += fOriginal.HasName(field.name) ? 1 : 0;
	for (const char* name : kWindowFields)
		known += fOriginal.HasName(name) ? 1 : 0;
	// Only names that are present count as known: a message with all seven and one other has 8 - 7
	// = 1 unknown field.
	int32 unknown = fOriginal.CountNames() - known;
	if (unknown > 0) {
		char problem[128];
		snprintf(problem, sizeof(problem), "it holds %d field%s besides the rules and the "
			"editor's window position, which a rewrite would lose", static_cast<int>(unknown),
			unknown == 1 ? "" : "s");
		return problem;
	}
	// Replacing the rules excuses unequal old rule fields, but not the unknown fields refused
	// above.
	if (!replacingRules) {
		std::string inconsistency = Inconsistency();
		if (!inconsistency.empty())
			return inconsistency + ", so a rewrite would lose values";
	}
	return "";
}

status_t RuleSet::Build(BMessage* message) const
{
	message->MakeEmpty();
	message->what = fOriginal.what;
	status_t status = copy_field(fOriginal, "winrect", message);
	// Each rule adds one value to all five fields, empty strings included, which keeps the indexes
	// aligned. After a failure the remaining additions are skipped and the first error is
	// returned, with the message only partly filled.
	for (const Rule& rule : fRules) {
		if (status == B_OK)
			status = add_string(message, "vol", rule.volume);
		if (status == B_OK)
			status = add_string(message, "target", rule.target);
		if (status == B_OK)
			status = add_string(message, "link", rule.link);
		if (status == B_OK)
			status = add_string(message, "launch", rule.launch);
		if (status == B_OK)
			status = message->AddBool("active", rule.active);
	}
	if (status == B_OK)
		status = copy_field(fOriginal, "scrollbar", message);
	return status;
}
