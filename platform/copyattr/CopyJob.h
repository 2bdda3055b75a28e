// One run of copyattr: files, directory trees and their user extended
// attributes, copied from one place to another.
#ifndef TW_COPYATTR_COPY_JOB_H
#define TW_COPYATTR_COPY_JOB_H

#include "SupportDefs.h"

#include <string>
#include <sys/stat.h>
#include <vector>

// With copyData, each source is copied as a whole: its data, its user
// extended attributes, its permissions and its access and modification times.
// A copy replaces what stood at its name in one step (a new file renamed over
// the old one), so a failed copy never leaves half of one behind. Without
// copyData, only the user attributes are set onto a destination that exists.
// With recursive, directories are copied with everything in them.
//
// A failure is reported on standard error when it happens, and the rest of a
// tree is still copied; Run returns the first failure, or B_OK.
class CopyJob {
public:
	CopyJob(bool copyData, bool recursive);

	// One source: destination is the copy's name, or an existing directory to
	// put the copy in. Several sources: destination must be such a directory.
	// Without copyData, destination is the one node that gets the attributes
	// of every source.
	status_t Run(const std::vector<std::string>& sources, const std::string& destination);

private:
	status_t RunCopy(const std::string& source, const std::string& destination,
		bool intoDirectory);

	status_t CopyEntry(int sourceDirectory, const char* sourceName, bool follow,
		const std::string& sourceShown, int destDirectory, const char* destName,
		const std::string& destShown);
	status_t CopyDirectory(int sourceDirectory, const char* sourceName, bool follow,
		const struct stat& source, const std::string& sourceShown, int destDirectory,
		const char* destName, const std::string& destShown);
	status_t CopyFile(int sourceDirectory, const char* sourceName, bool follow,
		const struct stat& source, const std::string& sourceShown, int destDirectory,
		const char* destName, const std::string& destShown);
	status_t CopyLink(int sourceDirectory, const char* sourceName,
		const struct stat& source, const std::string& sourceShown, int destDirectory,
		const char* destName, const std::string& destShown);
	status_t CopySpecial(const struct stat& source, int destDirectory,
		const char* destName, const std::string& destShown);

	status_t CopyAttributesOnto(int sourceDirectory, const char* sourceName, bool follow,
		const std::string& sourceShown, int destDirectory, const char* destName,
		const std::string& destShown);
	status_t CopyAttributes(int source, int dest, const std::string& sourceShown,
		const std::string& destShown);
	status_t CopyChildren(int source, const std::string& sourceShown, int dest,
		const std::string& destShown, bool data);

	// Writes "copyattr: <what> '<path>': <reason>" and keeps the first failure.
	status_t Fail(status_t status, const char* what, const std::string& path);
	status_t Fail(status_t status, const std::string& message);

	bool fCopyData;
	bool fRecursive;
	status_t fResult = B_OK;
};

#endif
