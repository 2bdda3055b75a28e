// Where the platform's own tools (copyattr) are, for a program that runs them
// through the shell.
#ifndef TW_PLATFORM_TOOLS_H
#define TW_PLATFORM_TOOLS_H

#include "SupportDefs.h"

class BPath;

// Sets path to the tool called name. A program run from its build tree gets
// the copy built beside it, in libexec/ of that tree, so that an uninstalled
// build never runs the tools of another version; an installed program gets
// the one installed with it. B_BAD_VALUE for a name that is empty or holds a
// slash, B_ENTRY_NOT_FOUND when neither copy is there to run.
status_t find_platform_tool(const char* name, BPath* path);

#endif
