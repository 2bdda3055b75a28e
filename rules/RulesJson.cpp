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

// The length of the valid UTF-8 character at text[i], or 0 when the byte there
// starts none: strict UTF-8 as the JSON writer demands it, with no overlong
// forms, no surrogates and nothing past U+10FFFF.
size_t utf8_length(const std::string& text, size_t i)
{
	unsigned char c = static_cast<unsigned char>(text[i]);
	size_t length;
	uint32_t point;
	if (c < 0x80) {
		return 1;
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
		return 0;
	}
	if (i + length > text.size())
		return 0;
	for (size_t k = 1; k < length; k++) {
		unsigned char next = static_cast<unsigned char>(text[i + k]);
		if ((next & 0xC0) != 0x80)
			return 0;
		point = (point << 6) | (next & 0x3F);
	}
	if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000)
		|| point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
		return 0;
	return length;
}

bool is_utf8(const std::string& text)
{
	for (size_t i = 0, length; i < text.size(); i += length) {
		length = utf8_length(text, i);
		if (length == 0)
			return false;
	}
	return true;
}

// A value with bytes that are not UTF-8 goes into the document with each
// such byte marked as a NUL followed by its two hex digits; the writer turns
// the marks into the escape. No value holds a NUL of its own: the settings
// file's strings end at one, and import refuses one.
std::string marked(const std::string& bytes)
{
	static const char kHex[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0, length; i < bytes.size(); i += length) {
		length = utf8_length(bytes, i);
		if (length > 0) {
			text.append(bytes, i, length);
		} else {
			unsigned char c = static_cast<unsigned char>(bytes[i]);
			text += '\0';
			text += kHex[c >> 4];
			text += kHex[c & 0xF];
			length = 1;
		}
	}
	return text;
}

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The code of the \uXXXX escape at text[i], or -1.
long unicode_escape(const std::string& text, size_t i)
{
	if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
		return -1;
	long code = 0;
	for (size_t k = 2; k < 6; k++) {
		int digit = hex_value(text[i + k]);
		if (digit < 0)
			return -1;
		code = code * 16 + digit;
	}
	return code;
}

// The writer's text with every mark (written by the library as \u0000 and
// the two digits) turned into the escape.
std::string unmark_text(const std::string& dumped)
{
	std::string text;
	text.reserve(dumped.size());
	for (size_t i = 0; i < dumped.size();) {
		if (dumped[i] != '\\') {
			text += dumped[i++];
			continue;
		}
		if (unicode_escape(dumped, i) == 0 && i + 8 <= dumped.size()) {
			text += "\\udc";
			text.append(dumped, i + 6, 2);
			i += 8;
		} else {
			// Any other escape, \\ among them, is copied whole.
			text.append(dumped, i, 2);
			i += 2;
		}
	}
	return text;
}

// The document's text before it is parsed: every lone \udc80 to \udcff
// becomes a mark, which the library reads as a NUL and two digits; a \u0000
// of the document's own is refused, since no value can hold it.
bool mark_escapes(const std::string& text, std::string* out, std::string* error)
{
	out->clear();
	out->reserve(text.size());
	bool inString = false;
	bool afterHigh = false;
	for (size_t i = 0; i < text.size();) {
		char c = text[i];
		if (!inString) {
			inString = c == '"';
			*out += c;
			i++;
			continue;
		}
		if (c == '"') {
			inString = false;
			afterHigh = false;
			*out += c;
			i++;
			continue;
		}
		if (c != '\\') {
			afterHigh = false;
			*out += c;
			i++;
			continue;
		}
		long code = unicode_escape(text, i);
		if (code == 0) {
			*error = "a string holds \\u0000, a NUL character, which the rules cannot hold";
			return false;
		}
		if (code >= 0xDC80 && code <= 0xDCFF && !afterHigh) {
			*out += "\\u0000";
			out->append(text, i + 4, 2);
			afterHigh = false;
			i += 6;
			continue;
		}
		afterHigh = code >= 0xD800 && code <= 0xDBFF;
		size_t length = code >= 0 ? 6 : 2;
		out->append(text, i, length);
		i += length;
	}
	return true;
}

// A value as read, with its marks turned back into the bytes they stand for.
std::string unmarked(const std::string& text)
{
	std::string bytes;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\0' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0
			&& hex_value(text[i + 2]) >= 0) {
			bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
			i += 2;
		} else {
			bytes += text[i];
		}
	}
	return bytes;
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

std::string RulesToJson(const std::vector<Rule>& rules)
{
	Json list = Json::array();
	for (size_t i = 0; i < rules.size(); i++) {
		const Rule& rule = rules[i];
		const std::string* values[] = {&rule.volume, &rule.target, &rule.link, &rule.launch};
		Json object = Json::object();
		for (size_t k = 0; k < 4; k++)
			object[kStringKeys[k]] = JsonBytes(*values[k]);
		if (rule.Carried(kUnmountKey) != nullptr)
			object[kUnmountKey] = JsonBytes(rule.CarriedString(kUnmountKey));
		object["active"] = rule.active;
		list.push_back(object);
	}
	Json document = Json::object();
	document["rules"] = list;
	return DumpJson(document);
}

bool RulesFromJson(const std::string& original, std::vector<Rule>* rules, std::string* error)
{
	std::string text;
	if (!mark_escapes(original, &text, error))
		return false;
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
			*values[k] = unmarked(value->get_ref<const std::string&>());
		}
		auto unmount = object.find(kUnmountKey);
		if (unmount != object.end()) {
			if (!unmount->is_string()) {
				*error = rule_name(i) + ": \"" + kUnmountKey + "\" must be a string, not "
					+ type_name(*unmount);
				return false;
			}
			rule.SetCarriedString(kUnmountKey, unmarked(unmount->get_ref<const std::string&>()));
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

Json JsonBytes(const std::string& bytes)
{
	return Json(marked(bytes));
}

std::string DumpJson(const Json& document)
{
	return unmark_text(document.dump(2)) + "\n";
}
