// copyattr: the platform's tool for copying files with their extended
// attributes. The rule editor runs it as "copyattr -d -r SOURCE DEST" to keep
// a copy of the boot script before it changes it.
#include "CopyJob.h"

#include <getopt.h>
#include <stdio.h>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

const char kUsage[] =
	"Usage: copyattr [-d] [-r] SOURCE... DEST\n"
	"Copies the user extended attributes (user.*) of each SOURCE onto DEST.\n"
	"\n"
	"  -d, --data       copy the files themselves: data, user attributes,\n"
	"                   permissions and access and modification times\n"
	"  -r, --recursive  copy directories with everything in them\n"
	"  -h, --help       print this text and exit\n"
	"      --version    print the version and exit\n"
	"\n"
	"Without -d, DEST must exist; it gets the attributes of every SOURCE, and with\n"
	"-r so do the entries below it that have the same names as entries below SOURCE.\n"
	"\n"
	"With -d, DEST is the name of the copy, or an existing directory that takes the\n"
	"copies under their own names (with several sources it must be one). A file or\n"
	"link that stands at the copy's name is replaced in one step, never followed.\n"
	"A link given as SOURCE is followed; links inside a tree are copied as links.\n"
	"\n"
	"Exit status: 0 when everything was copied, 1 when something was not (each\n"
	"failure is reported on standard error), 2 for a wrong command line.\n";

int usage_error(const char* message)
{
	if (message != nullptr)
		fprintf(stderr, "copyattr: %s\n", message);
	fprintf(stderr, "Try 'copyattr --help' for more information.\n");
	return 2;
}

// Every level of a tree holds two directories open: take all the
// descriptors the system allows, so that deep trees copy too.
void allow_deep_trees()
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
		limit.rlim_cur = limit.rlim_max;
		setrlimit(RLIMIT_NOFILE, &limit);
	}
}

} // namespace

int main(int argc, char** argv)
{
	enum { kVersionOption = 1000 };
	const struct option options[] = {
		{"data", no_argument, nullptr, 'd'},
		{"recursive", no_argument, nullptr, 'r'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, kVersionOption},
		{nullptr, 0, nullptr, 0},
	};
	bool copyData = false;
	bool recursive = false;
	// The leading colon lets us word the error messages ourselves.
	opterr = 0;
	for (int option; (option = getopt_long(argc, argv, ":drh", options, nullptr)) != -1;) {
		switch (option) {
			case 'd':
				copyData = true;
				break;
			case 'r':
				recursive = true;
				break;
			case 'h':
				fputs(kUsage, stdout);
				return 0;
			case kVersionOption:
				printf("copyattr (Tarnwick) %s\n", TW_VERSION);
				return 0;
			default: {
				std::string message = "unknown option '";
				message += optopt != 0 ? std::string("-") + static_cast<char>(optopt)
					: std::string(argv[optind - 1]);
				message += "'";
				return usage_error(message.c_str());
			}
		}
	}
	if (argc - optind < 2)
		return usage_error("a SOURCE and a DEST are needed");

	std::vector<std::string> sources(argv + optind, argv + argc - 1);
	allow_deep_trees();
	CopyJob job(copyData, recursive);
	return job.Run(sources, argv[argc - 1]) == B_OK ? 0 : 1;
}
