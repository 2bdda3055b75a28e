// find_platform_tool: the build tree's libexec/ first, then the installed one.
#include "LinuxAdditions.h"

#include "Path.h"
#include "ProgramDirectory.h"

#include <string.h>
#include <unistd.h>

#include <string>

// Looks for a helper program by its bare name in two directories and sets path to the first
// executable match.
status_t find_platform_tool(const char* name, BPath* path)
{
	if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || path == nullptr)
		return B_BAD_VALUE;
	std::string candidates[] = {
		tw::program_directory() + "libexec/" + name,
		std::string(TW_LIBEXECDIR) + "/" + name,
	};
	for (const std::string& candidate : candidates) {
		// An empty program_directory() leaves a relative candidate, which must not be looked up
		// from the current directory.
		if (candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0)
			return path->SetTo(candidate.c_str());
	}
	return B_ENTRY_NOT_FOUND;
}
