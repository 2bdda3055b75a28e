// Matching a rule's volume text against a volume's name and UUID.
#include "TW_match.h"

#include <string.h>

namespace {

const char kUuidPrefix[] = "UUID=";

char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// In ASCII alone: a UUID is hex digits and dashes, and the user's locale must
// not make other letters equal.
bool equal_ignoring_case(const char* a, const char* b)
{
	for (; *a != '\0' && *b != '\0'; a++, b++) {
		if (lower(*a) != lower(*b))
			return false;
	}
	return *a == *b;
}

} // namespace

const char* RuleUuid(const char* ruleVolume)
{
	if (ruleVolume == nullptr || strncmp(ruleVolume, kUuidPrefix, sizeof(kUuidPrefix) - 1) != 0)
		return nullptr;
	return ruleVolume + sizeof(kUuidPrefix) - 1;
}

bool RuleNamesVolume(const char* ruleVolume, const char* volumeName, const char* uuid)
{
	if (ruleVolume == nullptr)
		return false;
	if (volumeName != nullptr && strcmp(ruleVolume, volumeName) == 0)
		return true;
	const char* wanted = RuleUuid(ruleVolume);
	return wanted != nullptr && wanted[0] != '\0' && uuid != nullptr && uuid[0] != '\0'
		&& equal_ignoring_case(wanted, uuid);
}
