// One rule as tarnwick-rules and the editor handle it: the five values that
// share an index in the settings file, and the values at that index of the
// rule fields this program does not show.
#ifndef TW_RULE_H
#define TW_RULE_H

#include <SupportDefs.h>

#include <string>
#include <vector>

// A value of a rule field besides the five, as stored: the field's name, its
// type and the value's bytes (a string with its final zero).
struct CarriedValue {
	std::string name;
	type_code type;
	std::string data;
};

// The strings are the stored bytes exactly, so a rule that is only carried
// through a rewrite comes out as it went in.
struct Rule {
	std::string volume;
	std::string target;
	std::string link;
	std::string launch;
	bool active = true;
	// The rule's values of the other rule fields ("unmount", or one a newer
	// version wrote), in the order the fields were read. A rewrite writes
	// them back at the rule's new index.
	std::vector<CarriedValue> carried;

	// Whether the five shown values are the same; the carried ones do not
	// count.
	bool SameShown(const Rule& other) const
	{
		return volume == other.volume && target == other.target && link == other.link
			&& launch == other.launch && active == other.active;
	}

	// The carried value of the field name, or null.
	const CarriedValue* Carried(const char* name) const;
	// Sets the carried value of name (added when missing).
	void SetCarried(const char* name, type_code type, const std::string& data);
	// A carried string without its final zero; fallback when there is none
	// or it is of another type.
	std::string CarriedString(const char* name, const std::string& fallback = "") const;
	void SetCarriedString(const char* name, const std::string& value);
};

#endif
