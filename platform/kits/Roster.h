// What a running application knows about itself.
#ifndef TW_ROSTER_H
#define TW_ROSTER_H

#include "Entry.h"
#include "OS.h"
#include "StorageDefs.h"

enum {
	B_SINGLE_LAUNCH = 0x0,
	B_MULTIPLE_LAUNCH = 0x1,
	B_EXCLUSIVE_LAUNCH = 0x2
};

struct app_info {
	thread_id thread = -1;
	int32 team = -1;
	// The program's own file.
	entry_ref ref;
	char signature[B_MIME_TYPE_LENGTH] = {};
	uint32 flags = B_MULTIPLE_LAUNCH;
};

#endif
