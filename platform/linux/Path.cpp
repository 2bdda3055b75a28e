// BPath: an absolute path as text, normalized on request.
#include "Entry.h"
#include "Path.h"
#include "StoragePaths.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

using tw::absolute_path;
using tw::last_error;
using tw::parent_of;

// Keeps an absolute path in fPath, valid only while fStatus is B_OK. SetTo does the work: it joins
// path and leaf, makes the result absolute and, if asked, resolves the directory part through
// realpath; Append and GetParent go through it. It clears the object first, so its arguments must
// not point into this object's own text.
status_t BPath::SetTo(const char* path, const char* leaf, bool normalize)
{
	Unset();
	std::string joined;
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	joined = path;
	if (leaf != nullptr) {
		if (leaf[0] == '/')
			return fStatus = B_BAD_VALUE;
		joined += '/';
		joined += leaf;
	}
	std::string result;
	status_t status = absolute_path(joined.c_str(), &result);
	if (status != B_OK)
		return fStatus = status;
	if (normalize && result != "/") {
		// The directory part must exist; the leaf need not.
		char resolved[PATH_MAX];
		if (realpath(parent_of(result).c_str(), resolved) == nullptr)
			return fStatus = last_error();
		std::string name = result.substr(result.rfind('/') + 1);
		result = resolved;
		// With /a/link leading to /x/y, /a/link/.. gives /x, the parent of the real directory, not
		// /a.
		if (name == "..")
			result = parent_of(result);
		else if (name != ".")
			result += (result == "/" ? "" : "/") + name;
	}
	fPath.SetTo(result.c_str());
	return fStatus = B_OK;
}

status_t BPath::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == nullptr)
		return fStatus = B_BAD_VALUE;
	return fStatus = entry->GetPath(this);
}

status_t BPath::Append(const char* path, bool normalize)
{
	if (fStatus != B_OK)
		return fStatus;
	// A copy, because SetTo empties fPath before it reads its argument.
	std::string base = fPath.String();
	return SetTo(base.c_str(), path, normalize);
}

void BPath::Unset()
{
	fPath.SetTo("");
	fStatus = B_NO_INIT;
}

const char* BPath::Leaf() const
{
	if (fStatus != B_OK)
		return nullptr;
	// For the root this gives an empty string.
	const char* slash = strrchr(fPath.String(), '/');
	return slash != nullptr ? slash + 1 : fPath.String();
}

status_t BPath::GetParent(BPath* path) const
{
	if (path == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	if (fPath == "/")
		return B_ENTRY_NOT_FOUND;
	return path->SetTo(parent_of(fPath.String()).c_str());
}
