// The path text helpers of the storage classes: making a path absolute and
// clean, its parts, and following the links at its end.
#include "StoragePaths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace tw {

// Turns paths into absolute text with single slashes, splits them, and chases symbolic links to a
// final name. follow_links builds on the others: parent_of gives it the directory for realpath to
// resolve, and absolute_path tidies each link's target before the next round. Functions with a
// result pointer write it only on success.
status_t absolute_path(const char* path, std::string* result)
{
	if (path == nullptr || path[0] == '\0')
		return B_BAD_VALUE;
	std::string joined;
	if (path[0] != '/') {
		char cwd[PATH_MAX];
		if (getcwd(cwd, sizeof(cwd)) == nullptr)
			return last_error();
		joined = cwd;
		joined += '/';
	}
	// From the root directory the join gives "//name"; the loop below drops the doubled slash.
	joined += path;

	std::string clean;
	clean.reserve(joined.size());
	for (char c : joined) {
		if (c == '/' && !clean.empty() && clean.back() == '/')
			continue;
		clean += c;
	}
	// Stopping at one character keeps "/" itself from becoming empty.
	while (clean.size() > 1 && clean.back() == '/')
		clean.pop_back();
	if (clean.size() >= PATH_MAX)
		return B_NAME_TOO_LONG;
	*result = std::move(clean);
	return B_OK;
}

std::string parent_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == 0 || slash == std::string::npos)
		return "/";
	return path.substr(0, slash);
}

bool has_dot_component(const std::string& path)
{
	size_t start = 0;
	while (start < path.size()) {
		size_t end = path.find('/', start);
		if (end == std::string::npos)
			end = path.size();
		size_t length = end - start;
		if ((length == 1 && path[start] == '.')
			|| (length == 2 && path[start] == '.' && path[start + 1] == '.'))
			return true;
		start = end + 1;
	}
	return false;
}

bool is_directory(const std::string& path)
{
	struct stat info;
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string clean_relative(const char* path)
{
	std::string clean;
	for (const char* c = path; *c != '\0'; c++) {
		// The test for empty also drops leading slashes, so "//a//b/" ends as "a/b".
		if (*c == '/' && (clean.empty() || clean.back() == '/'))
			continue;
		clean += *c;
	}
	while (!clean.empty() && clean.back() == '/')
		clean.pop_back();
	return clean;
}

std::string relative_parent(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : path.substr(0, slash);
}

status_t follow_links(const std::string& path, std::string* result)
{
	std::string at = path;
	// As many links as the kernel follows in one lookup.
	for (int depth = 0; depth < 40; depth++) {
		std::string parent = parent_of(at);
		char resolved[PATH_MAX];
		if (realpath(parent.c_str(), resolved) == nullptr)
			return last_error();
		std::string leaf = at.substr(at.rfind('/') + 1);
		std::string directory = resolved;
		// The directory is already resolved, so ".." can be cut from the text: "/l/.." with l
		// linking to "/x/y" gives "/x".
		if (leaf == "..")
			at = parent_of(directory);
		else if (leaf == "." || leaf.empty())
			at = directory;
		else
			at = directory + (directory == "/" ? "" : "/") + leaf;

		struct stat info;
		// A failed lstat also ends the search with success, so a name that does not exist yet is a
		// valid result.
		if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
			*result = at;
			return B_OK;
		}
		char content[PATH_MAX];
		ssize_t length = readlink(at.c_str(), content, sizeof(content) - 1);
		if (length < 0)
			return last_error();
		content[length] = '\0';
		// A relative target counts from the link's own directory: "../b" read from "/a/l" becomes
		// "/a/../b", and the next round's realpath resolves the dots.
		std::string next = content[0] == '/' ? std::string(content)
			: parent_of(at) + "/" + content;
		status_t status = absolute_path(next.c_str(), &at);
		if (status != B_OK)
			return status;
	}
	return B_LINK_LIMIT;
}

} // namespace tw
