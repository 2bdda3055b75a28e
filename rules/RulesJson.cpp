// Rules to and from JSON with nlohmann-json. The program is built without
// exceptions, so every value's type is checked before it is read, and parse
// errors are collected through the library's SAX interface.
#include "RulesJson.h"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

const char* const kStringKeys[] = {"volume", "target", "link", "launch"};
// The command run at unmount: a key only of the rules of a file that has the
// field, so that export then import gives back the same bytes either way.
const char* const kUnmountKey = "unmount";

// Strict UTF-8 as the JSON writer demands it: no overlong forms, no
// surrogates, nothing past U+10FFFF. The writer would abort on anything else.
bool is_utf8(const std::string& text)
{
	size_t i = 0;
	while (i < text.size()) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		size_t length;
		uint32_t point;
		if (c < 0x80) {
			i++;
			continue;
		} else if (c >= 0xC2 && c <= 0xDF) {
			length = 2;
			point = c & 0x1F;
		} else if (c >= 0xE0 && c <= 0xEF) {
			length = 3;
			point = c & 0x0F;
		} else if (c >= 0xF0 && c <= 0xF4) {
			length = 4;
			point = c & 0x07;
		} else {
			return false;
		}
		if (i + length > text.size())
			return false;
		for (size_t k = 1; k < length; k++) {
			unsigned char next = static_cast<unsigned char>(text[i + k]);
			if ((next & 0xC0) != 0x80)
				return false;
			point = (point << 6) | (next & 0x3F);
		}
		if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000)
			|| point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
			return false;
		i += length;
	}
	return true;
}

std::string rule_name(size_t index)
{
	return "rule " + std::to_string(index + 1);
}

const char* type_name(const Json& value)
{
	if (value.is_string())
		return "a string";
	if (value.is_boolean())
		return "true or false";
	if (value.is_number())
		return "a number";
	if (value.is_null())
		return "null";
	if (value.is_array())
		return "an array";
	return "an object";
}

// A first pass over the text that builds nothing: it keeps the first parse
// error's text, and refuses a key given twice in one object, which the
// document reader would otherwise settle silently by keeping the last.
class DocumentCheck : public nlohmann::json_sax<Json> {
public:
	std::string error;

	bool null() override { return true; }
	bool boolean(bool) override { return true; }
	bool number_integer(number_integer_t) override { return true; }
	bool number_unsigned(number_unsigned_t) override { return true; }
	bool number_float(number_float_t, const string_t&) override { return true; }
	bool string(string_t&) override { return true; }
	bool binary(binary_t&) override { return true; }
	bool start_object(std::size_t) override
	{
		fKeys.emplace_back();
		return true;
	}
	bool key(string_t& name) override
	{
		if (fKeys.back().insert(name).second)
			return true;
		error = "the key \"" + name + "\" appears twice in one object";
		return false;
	}
	bool end_object() override
	{
		fKeys.pop_back();
		return true;
	}
	bool start_array(std::size_t) override { return true; }
	bool end_array() override { return true; }
	bool parse_error(std::size_t, const std::string&,
		const nlohmann::detail::exception& problem) override
	{
		// The library's text starts with its own tag, "[json.exception...] ".
		error = problem.what();
		size_t tag = error.find("] ");
		if (error.compare(0, 1, "[") == 0 && tag != std::string::npos)
			error.erase(0, tag + 2);
		return false;
	}

private:
	std::vector<std::set<std::string>> fKeys;
};

} // namespace

bool RulesToJson(const std::vector<Rule>& rules, std::string* json, std::string* error)
{
	Json list = Json::array();
	for (size_t i = 0; i < rules.size(); i++) {
		const Rule& rule = rules[i];
		const std::string* values[] = {&rule.volume, &rule.target, &rule.link, &rule.launch};
		Json object = Json::object();
		for (size_t k = 0; k < 4; k++) {
			if (!is_utf8(*values[k])) {
				*error = rule_name(i) + ": its " + kStringKeys[k]
					+ " is not valid UTF-8, which JSON cannot hold";
				return false;
			}
			object[kStringKeys[k]] = *values[k];
		}
		if (rule.Carried(kUnmountKey) != nullptr) {
			std::string unmount = rule.CarriedString(kUnmountKey);
			if (!is_utf8(unmount)) {
				*error = rule_name(i) + ": its unmount is not valid UTF-8, which JSON cannot hold";
				return false;
			}
			object[kUnmountKey] = unmount;
		}
		object["active"] = rule.active;
		list.push_back(object);
	}
	Json document = Json::object();
	document["rules"] = list;
	*json = document.dump(2) + "\n";
	return true;
}

bool RulesFromJson(const std::string& text, std::vector<Rule>* rules, std::string* error)
{
	DocumentCheck check;
	if (!Json::sax_parse(text, &check)) {
		*error = check.error.empty() ? "not valid JSON" : check.error;
		return false;
	}
	Json document = Json::parse(text, nullptr, false);
	if (document.is_discarded()) {
		*error = "not valid JSON";
		return false;
	}
	if (!document.is_object()) {
		*error = std::string("the document must be an object with \"rules\", not ")
			+ type_name(document);
		return false;
	}
	for (const auto& item : document.items()) {
		if (item.key() != "rules") {
			*error = "unknown key \"" + item.key() + "\" in the document";
			return false;
		}
	}
	auto list = document.find("rules");
	if (list == document.end()) {
		*error = "the document has no \"rules\"";
		return false;
	}
	if (!list->is_array()) {
		*error = std::string("\"rules\" must be an array, not ") + type_name(*list);
		return false;
	}

	std::vector<Rule> read;
	for (size_t i = 0; i < list->size(); i++) {
		const Json& object = (*list)[i];
		if (!object.is_object()) {
			*error = rule_name(i) + " must be an object, not " + type_name(object);
			return false;
		}
		for (const auto& item : object.items()) {
			bool known = item.key() == "active" || item.key() == kUnmountKey;
			for (const char* key : kStringKeys)
				known = known || item.key() == key;
			if (!known) {
				*error = rule_name(i) + ": unknown key \"" + item.key() + "\"";
				return false;
			}
		}
		Rule rule;
		std::string* values[] = {&rule.volume, &rule.target, &rule.link, &rule.launch};
		for (size_t k = 0; k < 4; k++) {
			auto value = object.find(kStringKeys[k]);
			if (value == object.end()) {
				*error = rule_name(i) + ": \"" + kStringKeys[k] + "\" is missing";
				return false;
			}
			if (!value->is_string()) {
				*error = rule_name(i) + ": \"" + kStringKeys[k] + "\" must be a string, not "
					+ type_name(*value);
				return false;
			}
			*values[k] = value->get_ref<const std::string&>();
		}
		auto unmount = object.find(kUnmountKey);
		if (unmount != object.end()) {
			if (!unmount->is_string()) {
				*error = rule_name(i) + ": \"" + kUnmountKey + "\" must be a string, not "
					+ type_name(*unmount);
				return false;
			}
			rule.SetCarriedString(kUnmountKey, unmount->get_ref<const std::string&>());
		}
		auto active = object.find("active");
		if (active == object.end()) {
			*error = rule_name(i) + ": \"active\" is missing";
			return false;
		}
		if (!active->is_boolean()) {
			*error = rule_name(i) + ": \"active\" must be true or false, not "
				+ type_name(*active);
			return false;
		}
		rule.active = active->get<bool>();
		read.push_back(rule);
	}
	*rules = std::move(read);
	return true;
}

bool IsJsonText(const std::string& text)
{
	return is_utf8(text);
}
