// Reading rules out of the settings message and writing them back.
#include "RuleSet.h"

#include <stdio.h>
#include <string.h>

namespace {

struct RuleField {
	const char* name;
	type_code type;
};

const RuleField kRuleFields[] = {
	{"vol", B_STRING_TYPE},
	{"target", B_STRING_TYPE},
	{"link", B_STRING_TYPE},
	{"launch", B_STRING_TYPE},
	{"active", B_BOOL_TYPE},
};

// Rule fields that the rows do not show, with their type: a rule made
// without a value gets an empty one of this type.
const RuleField kKnownCarriedFields[] = {
	{"unmount", B_STRING_TYPE},
};

// Fields of the whole file. A name in neither table is a rule field when its
// number of values makes it one (RuleSet.h).
const char* const kFileFields[] = {"winrect", "scrollbar", "notify"};

bool is_shown_field(const char* name)
{
	for (const RuleField& field : kRuleFields) {
		if (strcmp(field.name, name) == 0)
			return true;
	}
	return false;
}

const RuleField* known_carried_field(const char* name)
{
	for (const RuleField& field : kKnownCarriedFields) {
		if (strcmp(field.name, name) == 0)
			return &field;
	}
	return nullptr;
}

bool is_file_field(const char* name)
{
	for (const char* field : kFileFields) {
		if (strcmp(field, name) == 0)
			return true;
	}
	return false;
}

// The stored bytes of a string value, without the zero the message keeps
// after them, so that a string holding a zero byte survives as well.
bool find_string(const BMessage& message, const char* name, int32 index, std::string* value)
{
	const void* data;
	ssize_t size;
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
	if (settings.GetInfo("vol", &type, &count) != B_OK || type != B_STRING_TYPE)
		count = 0;

	// Every field is the whole file's or the rules'; the rules' others are
	// taken along with the rules below.
	fTopLevel.what = settings.what;
	const char* name;
	int32 values;
	for (int32 index = 0; settings.GetInfo(B_ANY_TYPE, index, &name, &type, &values) == B_OK;
		index++) {
		if (is_shown_field(name))
			continue;
		bool ruleField = known_carried_field(name) != nullptr
			|| (!is_file_field(name) && count >= 2 && values == count);
		if (ruleField)
			fCarriedFields.push_back({name, type, values});
		else
			copy_field(settings, name, &fTopLevel);
	}

	for (int32 i = 0; i < count; i++) {
		Rule rule;
		find_string(settings, "vol", i, &rule.volume);
		find_string(settings, "target", i, &rule.target);
		find_string(settings, "link", i, &rule.link);
		find_string(settings, "launch", i, &rule.launch);
		if (settings.FindBool("active", i, &rule.active) != B_OK)
			rule.active = false;
		for (const CarriedField& field : fCarriedFields) {
			const void* data;
			ssize_t size;
			if (settings.FindData(field.name.c_str(), field.type, i, &data, &size) == B_OK) {
				rule.carried.push_back({field.name, field.type,
					std::string(static_cast<const char*>(data), static_cast<size_t>(size))});
			}
		}
		fRules.push_back(rule);
	}
	fReadCount = count;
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
	if (replacingRules)
		return "";
	std::string inconsistency = Inconsistency();
	if (!inconsistency.empty())
		return inconsistency + ", so a rewrite would lose values";
	// A known rule field with more values than there are rules: those past
	// the last rule belong to no rule.
	for (const CarriedField& field : fCarriedFields) {
		if (field.count > fReadCount) {
			return "\"" + field.name + "\" holds more values than there are rules, so a "
				"rewrite would lose values";
		}
	}
	return "";
}

status_t RuleSet::Build(BMessage* message) const
{
	message->MakeEmpty();
	message->what = fOriginal.what;
	status_t status = copy_field(fTopLevel, "winrect", message);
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

	// The other rule fields: those read, then any that a rule was given
	// since. A field is written when some rule has a value for it, then with
	// one value for every rule, so that each value stays at its rule's index.
	std::vector<CarriedField> fields = fCarriedFields;
	for (const Rule& rule : fRules) {
		for (const CarriedValue& value : rule.carried) {
			bool listed = false;
			for (const CarriedField& field : fields)
				listed = listed || field.name == value.name;
			if (!listed)
				fields.push_back({value.name, value.type, 0});
		}
	}
	for (const CarriedField& field : fields) {
		// An empty value of the field's type: the size of the values there
		// are, in zero bytes; an empty string.
		const CarriedValue* sample = nullptr;
		for (const Rule& rule : fRules) {
			const CarriedValue* value = rule.Carried(field.name.c_str());
			if (sample == nullptr && value != nullptr && value->type == field.type)
				sample = value;
		}
		if (sample == nullptr)
			continue;
		std::string empty = field.type == B_STRING_TYPE ? std::string(1, '\0')
			: std::string(sample->data.size(), '\0');
		for (const Rule& rule : fRules) {
			const CarriedValue* value = rule.Carried(field.name.c_str());
			const std::string& data = value != nullptr && value->type == field.type
				? value->data : empty;
			if (status == B_OK) {
				status = message->AddData(field.name.c_str(), field.type, data.data(),
					static_cast<ssize_t>(data.size()));
			}
		}
	}

	// The whole file's fields, as they were read.
	const char* name;
	type_code type;
	for (int32 index = 0;
		status == B_OK && fTopLevel.GetInfo(B_ANY_TYPE, index, &name, &type) == B_OK; index++) {
		if (strcmp(name, "winrect") != 0)
			status = copy_field(fTopLevel, name, message);
	}
	return status;
}

const CarriedValue* Rule::Carried(const char* name) const
{
	for (const CarriedValue& value : carried) {
		if (value.name == name)
			return &value;
	}
	return nullptr;
}

void Rule::SetCarried(const char* name, type_code type, const std::string& data)
{
	for (CarriedValue& value : carried) {
		if (value.name == name) {
			value.type = type;
			value.data = data;
			return;
		}
	}
	carried.push_back({name, type, data});
}

std::string Rule::CarriedString(const char* name, const std::string& fallback) const
{
	const CarriedValue* value = Carried(name);
	if (value == nullptr || value->type != B_STRING_TYPE || value->data.empty())
		return fallback;
	return value->data.substr(0, value->data.size() - 1);
}

void Rule::SetCarriedString(const char* name, const std::string& value)
{
	SetCarried(name, B_STRING_TYPE, value + '\0');
}
