// One rule as tarnwick-rules handles it: the five values that share an index
// in the settings file.
#ifndef TW_RULE_H
#define TW_RULE_H

#include <string>

// The strings are the stored bytes exactly, so a rule that is only carried
// through a rewrite comes out as it went in.
struct Rule {
	std::string volume;
	std::string target;
	std::string link;
	std::string launch;
	bool active = true;
};

#endif
