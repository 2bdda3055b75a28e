// What "tarnwick-rules check" looks at for a rule: where the volumes it names
// (by name, or by UUID=) are mounted now, and what stands at its link path.
#ifndef TW_LINK_CHECK_H
#define TW_LINK_CHECK_H

#include "Rule.h"

#include <string>
#include <vector>

class LinkCheck {
public:
	enum State {
		kStands,   // a symbolic link whose content is the rule's target
		kMissing,  // nothing at the link path
		kBlocked,  // something else at the link path
		kNoPath,   // the link path is empty or its directory does not exist
		kNoAnswer  // the look at it waited past its deadline on a FUSE or
		           // network server that does not answer
	};

	// A mounted volume the rule names.
	struct Match {
		std::string mountPoint;
		std::string volumeName;
		bool byUuid;  // by the rule's UUID=, not by the name
	};

	explicit LinkCheck(const Rule& rule);

	// The volumes the agent would link for this rule: those it names that are
	// not memory or pseudo filesystems, in mount order.
	const std::vector<Match>& Matches() const { return fMatches; }
	bool Mounted() const { return !fMatches.empty(); }
	// For a rule by UUID=: the mounted volumes whose UUID is not known, which
	// it therefore cannot match (byUuid false).
	const std::vector<Match>& UnknownUuids() const { return fUnknownUuids; }

	State LinkState() const { return fState; }

	// How a value is put into the texts below: as it is, or made printable
	// for a terminal.
	using Shown = std::string (*)(const std::string& value);

	// Where the rule's volume is, as "tarnwick-rules check" and the editor's
	// state line say it: "mounted at MOUNT POINT[, ...]" (with the volume's
	// name for a rule by UUID=), or "not mounted" with, for a rule by UUID=,
	// why no volume matches.
	std::string WhereText(const Rule& rule, Shown shown) const;
	// What stands at the link path: "link 'PATH' stands", "... is missing",
	// "... is blocked by WHAT", "... cannot be made: its directory does not
	// exist", "... cannot be looked at: ...", or "no link path". A link path that begins with "~/" says that
	// the "~" is taken literally, as no shell expands it.
	std::string LinkText(const Rule& rule, Shown shown) const;
	// For kBlocked, what stands there ("a regular file", ...).
	const std::string& Blocker() const { return fBlocker; }

private:
	std::vector<Match> fMatches;
	std::vector<Match> fUnknownUuids;
	State fState;
	std::string fBlocker;
};

#endif
