// errno to status code, in one place.
#ifndef TW_STATUS_H
#define TW_STATUS_H

#include "SupportDefs.h"

namespace tw {

status_t status_from_errno(int error);
// The errno that a status code stands for, or 0 when it has none.
int errno_from_status(status_t status);
// The text of a status code that stands for no errno, or null.
const char* status_text(status_t status);

} // namespace tw

#endif
