// The path text and stat helpers that the storage classes (BPath, BEntry,
// BNode, BFile, BDirectory, BSymLink) share.
#ifndef TW_STORAGE_PATHS_H
#define TW_STORAGE_PATHS_H

#include "Status.h"
#include "SupportDefs.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

namespace tw {

inline status_t last_error()
{
	return tw::status_from_errno(errno);
}

// An absolute path without repeated or trailing slashes; relative paths are
// taken from the current directory. No link is followed and "." and ".." are
// kept, so the text stays what the user wrote.
status_t absolute_path(const char* path, std::string* result);

std::string parent_of(const std::string& path);

// Whether a component of an absolute path is "." or "..".
bool has_dot_component(const std::string& path);

bool is_directory(const std::string& path);

// A relative path without repeated or trailing slashes, or an empty string
// when nothing but slashes is left.
std::string clean_relative(const char* path);

// The directory part of a relative path: "." for a single name.
std::string relative_parent(const std::string& path);

// Follows the symbolic links at the end of an absolute path, one after
// another, to the name the last one gives, whether or not anything stands
// there: a link into a folder that does not hold its file yet still names
// where the file belongs. The directories on the way are resolved.
status_t follow_links(const std::string& path, std::string* result);

// One field of what GetStat tells of a node or an entry: its owner, group or
// count of names.
template <class Statable, class Field, class Value>
status_t stat_field(const Statable& statable, Field stat::*field, Value* value)
{
	if (value == nullptr)
		return B_BAD_VALUE;
	struct stat info;
	status_t status = statable.GetStat(&info);
	if (status == B_OK)
		*value = static_cast<Value>(info.*field);
	return status;
}

} // namespace tw

#endif
