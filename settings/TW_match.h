// Which volumes a rule names. A rule's volume text is compared exactly with a
// volume's name; "UUID=" followed by a filesystem UUID also names the
// filesystem with that UUID.
#ifndef TW_MATCH_H
#define TW_MATCH_H

// The UUID a rule's volume text asks for (what follows "UUID="), or null for
// a rule by name only.
const char* RuleUuid(const char* ruleVolume);

// Whether the rule's volume text names the volume: its name, exactly; or, for
// a "UUID=" rule, its UUID, without regard to letter case (blkid prints most
// UUIDs in lower case, vfat's in upper case). uuid is empty or null when the
// volume's UUID is not known: then only the name counts.
bool RuleNamesVolume(const char* ruleVolume, const char* volumeName, const char* uuid);

#endif
