// Change notifications for nodes, delivered as B_NODE_MONITOR messages with an
// int32 "opcode" to the looper of the messenger given.
//
// B_WATCH_STAT on a file: B_STAT_CHANGED ("device", "node") once per completed
// change of its data or state; with B_WATCH_INTERIM_STAT, also for every
// write while the file stays open (a file its writer keeps open and rewrites
// in place is never closed after a change). B_WATCH_DIRECTORY on a directory:
// B_ENTRY_CREATED and B_ENTRY_REMOVED ("device", "directory", "node", "name"), and
// B_ENTRY_MOVED ("device", "from directory", "to directory", "node", "name")
// for names moved into it or within it; a name moved away is B_ENTRY_REMOVED.
// Within one wake-up, repeated notifications are sent once, and a file whose
// watch ends (it was deleted or replaced) gets no B_STAT_CHANGED: its directory
// tells what took its place. The watches are served by the loop of the
// target's looper, so they are set up on its thread; B_NO_INIT when that
// looper has no such loop.
#ifndef TW_NODE_MONITOR_H
#define TW_NODE_MONITOR_H

#include "AppDefs.h"
#include "Messenger.h"
#include "Node.h"

enum {
	B_STOP_WATCHING = 0x0000,
	B_WATCH_NAME = 0x0001,
	B_WATCH_STAT = 0x0002,
	B_WATCH_ATTR = 0x0004,
	B_WATCH_DIRECTORY = 0x0008,
	B_WATCH_INTERIM_STAT = 0x0020
};

enum {
	B_ENTRY_CREATED = 1,
	B_ENTRY_REMOVED = 2,
	B_ENTRY_MOVED = 3,
	B_STAT_CHANGED = 4,
	B_ATTR_CHANGED = 5,
	B_DEVICE_MOUNTED = 6,
	B_DEVICE_UNMOUNTED = 7
};

// B_STOP_WATCHING ends the watches of that node for that messenger.
status_t watch_node(const node_ref* node, uint32 flags, BMessenger target);
status_t watch_node(const node_ref* node, uint32 flags, const BHandler* handler,
	const BLooper* looper = nullptr);
// Ends every watch addressed to target.
status_t stop_watching(BMessenger target);

#endif
