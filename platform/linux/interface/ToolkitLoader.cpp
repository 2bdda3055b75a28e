// Finding and loading the toolkit module: beside the program in a build tree
// (libexec/ next to it, or next to its directory, as for the test programs),
// else where it is installed.
#include "Toolkit.h"

#include "ProgramDirectory.h"
#include "ViewPeer.h"

#include <dlfcn.h>
#include <errno.h>
#include <mutex>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace {

const char* const kModuleName = "tarnwick-toolkit.so";

std::once_flag gLoadOnce;
const tw::Toolkit* gToolkit = nullptr;

void load()
{
	std::string directory = tw::program_directory();
	const std::string candidates[] = {
		directory + "libexec/" + kModuleName,
		directory + "../libexec/" + kModuleName,
		std::string(TW_LIBEXECDIR) + "/" + kModuleName,
	};
	std::string reason = "not found";
	for (const std::string& candidate : candidates) {
		if (candidate[0] != '/' || access(candidate.c_str(), R_OK) != 0)
			continue;
		void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (module == nullptr) {
			reason = dlerror();
			continue;
		}
		auto entry = reinterpret_cast<const tw::Toolkit* (*)()>(dlsym(module, "tw_toolkit"));
		if (entry != nullptr) {
			gToolkit = entry();
			// The views' peers are the module's: the kits drop them through it.
			tw::set_drop_peers_hook(gToolkit->dropPeers);
			return;
		}
		reason = candidate + " has no entry point";
		dlclose(module);
	}
	fprintf(stderr, "%s: cannot open a window: cannot load %s: %s\n",
		program_invocation_short_name, kModuleName, reason.c_str());
}

} // namespace

namespace tw {

const Toolkit* toolkit()
{
	std::call_once(gLoadOnce, load);
	return gToolkit;
}

const Toolkit* loaded_toolkit()
{
	return gToolkit;
}

} // namespace tw
