// tw::program_directory from /proc/self/exe.
#include "ProgramDirectory.h"

#include <unistd.h>

namespace tw {

// Cuts the link target of /proc/self/exe after its last slash, so /opt/app/bin/tool gives
// /opt/app/bin/ with the slash kept.
std::string program_directory()
{
	char program[4096];
	ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
	if (length <= 0)
		return "";
	program[length] = '\0';
	std::string path(program);
	return path.substr(0, path.rfind('/') + 1);
}

} // namespace tw
