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
// nothing. With a volume, only the rules that name it (RuleNamesVolume):
//   for (auto [i, vol] : RuleWalk(settings, volumeName, uuid)) ...
// The message must outlive the walk and not change during it.
class RuleWalk {
public:
	// Every active rule with a volume text.
	explicit RuleWalk(const BMessage& settings);
	// The active rules that name the volume; uuid is empty or null when not
	// known.
	RuleWalk(const BMessage& settings, const char* volumeName, const char* uuid);

	class Iterator {
	public:
		WalkedRule operator*() const { return fRule; }
		Iterator& operator++();
		bool operator!=(const Iterator& other) const { return fRule.index != other.fRule.index; }

	private:
		friend class RuleWalk;
		Iterator(const RuleWalk* walk, int32 from);

		const RuleWalk* fWalk;
		WalkedRule fRule;
	};

	Iterator begin() const { return Iterator(this, 0); }
	Iterator end() const { return Iterator(this, -1); }

private:
	const BMessage& fSettings;
	bool fAll;
	const char* fVolumeName;
	const char* fUuid;
};

// The names that the active rules give, gathered once, so that a walk over
// many volumes skips at once those that no rule names. A rule by UUID= may
// name any volume: then none is skipped. The names are the message's own
// texts: it must outlive this and not change meanwhile.
class RuleNames {
public:
	explicit RuleNames(const BMessage& settings);

	// False when no active rule can name a volume of this name.
	bool MayName(const char* volumeName) const;

private:
	std::unordered_set<std::string_view> fNames;
	bool fByUuid = false;
};

#endif
