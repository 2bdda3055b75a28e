// Which volumes a rule names, and the one walk over rules and volumes that
// the agent and tarnwick-rules share. A rule's volume text is compared
// exactly with a volume's name; "UUID=" followed by a filesystem UUID also
// names the filesystem with that UUID.
#ifndef TW_MATCH_H
#define TW_MATCH_H

#include <Message.h>
#include <fs_info.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The UUID a rule's volume text asks for (what follows "UUID="), or null for
// a rule by name only.
const char* RuleUuid(const char* ruleVolume);

// Whether the rule's volume text names the volume: its name, exactly; or, for
// a "UUID=" rule, its UUID, without regard to letter case (blkid prints most
// UUIDs in lower case, vfat's in upper case). uuid is empty or null when the
// volume's UUID is not known: then only the name counts.
bool RuleNamesVolume(const char* ruleVolume, const char* volumeName, const char* uuid);

// Whether the agent links volumes of this kind at all: memory and pseudo
// filesystems report no flags and never are.
inline bool LinkableVolume(const fs_info& info)
{
	return info.flags != 0;
}

// The volume's UUID, or an empty string when it is not known. A UUID as
// blkid prints it is at most 36 characters: a buffer of 64 holds one.
void ReadVolumeUuid(int32 device, char* uuid, size_t size);

class RuleNames;

// The mounted volumes that the agent links, in mount order, as far as a link
// needs them (fs_stat_linkable: no removable flag, attributes or sizes):
//   for (const fs_info& info : LinkableVolumes()) ...
// Given the names rules give, only the volumes those may name: the others are
// passed over by their name as the volume table knows it, without the system
// calls of fs_stat_linkable (with hundreds of volumes, most of a walk's cost).
class LinkableVolumes {
public:
	LinkableVolumes() = default;
	// names must outlive the walk.
	explicit LinkableVolumes(const RuleNames& names) : fNames(&names) {}

	class Iterator {
	public:
		const fs_info& operator*() const { return fInfo; }
		Iterator& operator++();
		bool operator!=(const Iterator& other) const { return fDevice != other.fDevice; }

	private:
		friend class LinkableVolumes;
		Iterator(bool atEnd, const RuleNames* names);

		int32 fCookie = 0;
		int32 fDevice = -1;
		const RuleNames* fNames;
		fs_info fInfo;
	};

	Iterator begin() const { return Iterator(false, fNames); }
	Iterator end() const { return Iterator(true, nullptr); }

private:
	const RuleNames* fNames = nullptr;
};

// One rule of a settings message as the walk gives it: its index and its
// volume text.
struct WalkedRule {
	int32 index;
	const char* volume;
};

// The active rules of a settings message as the agent takes them, in order:
// one rule per "active" value (a file whose fields differ in length means
// the agent's count), and a rule without a "vol" value at its index names
// nothing. Gathered in one pass when the message is read: the agent walks
// them several times for every volume and every save, and a walk over this
// asks the message nothing. The texts are the message's own: it must outlive
// this and not change meanwhile (read again, the list is made again).
class RuleList {
public:
	RuleList() = default;
	explicit RuleList(const BMessage& settings);

	const std::vector<WalkedRule>& Rules() const { return fRules; }

private:
	std::vector<WalkedRule> fRules;
};

// The rules of a list in order; with a volume, only those that name it
// (RuleNamesVolume):
//   for (auto [i, vol] : RuleWalk(rules, volumeName, uuid)) ...
// The list must outlive the walk.
class RuleWalk {
public:
	// Every active rule with a volume text.
	explicit RuleWalk(const RuleList& rules);
	// The active rules that name the volume; uuid is empty or null when not
	// known.
	RuleWalk(const RuleList& rules, const char* volumeName, const char* uuid);

	class Iterator {
	public:
		WalkedRule operator*() const { return *fAt; }
		Iterator& operator++();
		bool operator!=(const Iterator& other) const { return fAt != other.fAt; }

	private:
		friend class RuleWalk;
		Iterator(const RuleWalk* walk, const WalkedRule* at);

		const RuleWalk* fWalk;
		const WalkedRule* fAt;
	};

	Iterator begin() const;
	Iterator end() const;

private:
	// Whether the walk stops at this rule.
	bool Takes(const WalkedRule& rule) const;

	const std::vector<WalkedRule>& fRules;
	bool fAll;
	const char* fVolumeName;
	const char* fUuid;
};

// The names that the active rules give, gathered once, so that a walk over
// many volumes skips at once those that no rule names. A rule by UUID= may
// name any volume: then none is skipped. The names are the list's own texts,
// which are the message's: it must outlive this.
class RuleNames {
public:
	explicit RuleNames(const RuleList& rules);

	// False when no active rule can name a volume of this name.
	bool MayName(const char* volumeName) const;

private:
	std::unordered_set<std::string_view> fNames;
	bool fByUuid = false;
};

#endif
