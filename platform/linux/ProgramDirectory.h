// Where the running program's file is: the platform's helpers (copyattr, the
// window module) are found beside it in a build tree.
#ifndef TW_PROGRAM_DIRECTORY_H
#define TW_PROGRAM_DIRECTORY_H

#include <string>

namespace tw {

// The directory of the running program's file, with its final slash; empty
// when it cannot be told.
std::string program_directory();

} // namespace tw

#endif
