// The volumes command: the mounted volumes as the agent names them, with the
// rules that would link each, so that a user learns what to write as VOLUME.
#ifndef TW_VOLUMES_COMMAND_H
#define TW_VOLUMES_COMMAND_H

#include "Rule.h"

#include <vector>

// Writes the table (or, with json, the document) of every volume the agent
// could link: name, UUID, mount point, filesystem type and the numbers of
// the active rules that name it. Returns the exit status.
int ShowVolumes(const std::vector<Rule>& rules, bool json);

#endif
