// What "tarnwick-rules check" looks at for a rule: where volumes of its name
// are mounted now, and what stands at its link path.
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
		kNoPath    // the link path is empty or its directory does not exist
	};

	explicit LinkCheck(const Rule& rule);

	// The mount points of the volumes the agent would link for this rule:
	// those of the rule's name that are not memory or pseudo filesystems.
	const std::vector<std::string>& MountPoints() const { return fMountPoints; }
	bool Mounted() const { return !fMountPoints.empty(); }

	State LinkState() const { return fState; }
	// For kBlocked, what stands there ("a regular file", ...).
	const std::string& Blocker() const { return fBlocker; }

private:
	std::vector<std::string> fMountPoints;
	State fState;
	std::string fBlocker;
};

#endif
