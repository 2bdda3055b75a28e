// find_platform_tool: the build tree's libexec/ first, then the installed one.
#include "PlatformTools.h"

#include "Path.h"

#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// The directory of the running program's file, with its final slash.
std::string program_directory()
{
	char program[4096];
	ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
	if (length <= 0)
		return "";
	program[length] = '\0';
	std::string directory(program);
	return directory.substr(0, directory.rfind('/') + 1);
}

} // namespace

status_t find_platform_tool(const char* name, BPath* path)
{
	if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || path == nullptr)
		return B_BAD_VALUE;
	std::string candidates[] = {
		program_directory() + "libexec/" + name,
		std::string(TW_LIBEXECDIR) + "/" + name,
	};
	for (const std::string& candidate : candidates) {
		if (candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0)
			return path->SetTo(candidate.c_str());
	}
	return B_ENTRY_NOT_FOUND;
}
