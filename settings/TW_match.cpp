// Matching a rule's volume text against a volume's name and UUID; the walks
// over the rules of a settings message and over the mounted volumes.
#include "TW_match.h"

#include <LinuxAdditions.h>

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
	// Stops at the first zero in either text, so the final comparison is true only when both ended
	// together: "ab" against "abc" compares a zero with 'c' and fails.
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
	// The array's size counts its final zero, so 6 - 1 = 5 characters are skipped: "UUID=1a-2B"
	// gives "1a-2B". The result points into the caller's text, and a bare "UUID=" gives an empty
	// string, not null.
	return ruleVolume + sizeof(kUuidPrefix) - 1;
}

bool RuleNamesVolume(const char* ruleVolume, const char* volumeName, const char* uuid)
{
	if (ruleVolume == nullptr)
		return false;
	// The whole text is tried as a name first, so a volume actually named "UUID=x" matches without
	// its UUID being known.
	if (volumeName != nullptr && strcmp(ruleVolume, volumeName) == 0)
		return true;
	const char* wanted = RuleUuid(ruleVolume);
	// Both sides must be non-empty: otherwise a bare "UUID=" would equal every volume whose UUID
	// is not known.
	return wanted != nullptr && wanted[0] != '\0' && uuid != nullptr && uuid[0] != '\0'
		&& equal_ignoring_case(wanted, uuid);
}

void ReadVolumeUuid(int32 device, char* uuid, size_t size)
{
	if (fs_volume_uuid(device, uuid, size) != B_OK && size > 0)
		uuid[0] = '\0';
}

LinkableVolumes::Iterator::Iterator(bool atEnd, const RuleNames* names)
	: fNames(names)
{
	// The end iterator keeps its initial fDevice of -1; any other moves to its first volume here,
	// so it can be dereferenced at once.
	if (!atEnd)
		++*this;
}

LinkableVolumes::Iterator& LinkableVolumes::Iterator::operator++()
{
	while ((fDevice = next_linkable_dev(&fCookie)) >= 0) {
		if (fNames != nullptr) {
			// A name too long for the buffer is left to fs_stat_linkable.
			char name[sizeof(fInfo.volume_name)];
			status_t known = fs_volume_name(fDevice, name, sizeof(name));
			// Any other failure to get the name falls through to the full stat.
			if (known == B_ENTRY_NOT_FOUND || (known == B_OK && !fNames->MayName(name)))
				continue;
		}
		if (fs_stat_linkable(fDevice, &fInfo) == B_OK && LinkableVolume(fInfo))
			break;
	}
	// Iterators compare by fDevice alone, so any negative result must become the -1 that end()
	// holds, or a range-for would not stop.
	if (fDevice < 0)
		fDevice = -1;
	return *this;
}

RuleList::RuleList(const BMessage& settings)
{
	int32 count = 0;
	if (settings.GetInfo("active", nullptr, &count) == B_OK)
		fRules.reserve(static_cast<size_t>(count));
	bool active;
	for (int32 i = 0; settings.FindBool("active", i, &active) == B_OK; i++) {
		const char* vol;
		// Inactive rules are left out but the index still counts them: with active values false,
		// true the single entry has index 1.
		if (active && settings.FindString("vol", i, &vol) == B_OK)
			fRules.push_back({i, vol});
	}
}

RuleWalk::RuleWalk(const RuleList& rules)
	: fRules(rules.Rules()), fAll(true), fVolumeName(nullptr), fUuid(nullptr)
{
}

RuleWalk::RuleWalk(const RuleList& rules, const char* volumeName, const char* uuid)
	: fRules(rules.Rules()), fAll(false), fVolumeName(volumeName), fUuid(uuid)
{
}

bool RuleWalk::Takes(const WalkedRule& rule) const
{
	return fAll || RuleNamesVolume(rule.volume, fVolumeName, fUuid);
}

RuleWalk::Iterator RuleWalk::begin() const
{
	// Starts on the first rule that counts.
	const WalkedRule* first = fRules.data();
	const WalkedRule* last = first + fRules.size();
	while (first != last && !Takes(*first))
		first++;
	return Iterator(this, first);
}

RuleWalk::Iterator RuleWalk::end() const
{
	return Iterator(this, fRules.data() + fRules.size());
}

RuleWalk::Iterator::Iterator(const RuleWalk* walk, const WalkedRule* at)
	: fWalk(walk), fAt(at)
{
}

RuleWalk::Iterator& RuleWalk::Iterator::operator++()
{
	const WalkedRule* last = fWalk->fRules.data() + fWalk->fRules.size();
	// Steps before testing, to leave the current rule; it must not be called on the end iterator,
	// which would run past the list.
	do
		fAt++;
	while (fAt != last && !fWalk->Takes(*fAt));
	return *this;
}

RuleNames::RuleNames(const RuleList& rules)
{
	fNames.reserve(rules.Rules().size());
	for (const WalkedRule& rule : rules.Rules()) {
		// A "UUID=" text is entered as a name too, and duplicates collapse into one entry.
		fNames.emplace(rule.volume);
		if (RuleUuid(rule.volume) != nullptr)
			fByUuid = true;
	}
}

bool RuleNames::MayName(const char* volumeName) const
{
	return fByUuid || fNames.count(volumeName) != 0;
}
