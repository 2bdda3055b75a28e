// What the files of the link agent (TW_app*.cpp) share and nothing else
// uses: the codes of the messages it sends itself, and the work on a
// recorded link that may meet a filesystem whose server does not answer.
#ifndef TW_APP_PRIVATE_H
#define TW_APP_PRIVATE_H

#include <List.h>
#include <MadeLink.h>
#include <SupportDefs.h>

#include <string>

// Sent by the links' lock to a waiting instance once it holds the lock.
const uint32 kManageLinks = 'mngr';
// Sent by the platform when a command the agent started has ended.
const uint32 kCommandEnded = 'cmnd';
// A failure to show on the desktop, posted to the agent itself so that it is
// sent once the event that failed has been handled in full.
const uint32 kNotifyFailure = 'ntfy';
// A link that a worker made after the agent stopped waiting for it.
const uint32 kLateLink = 'late';

// A recorded link's look, removal and path, each as work with a deadline:
// its directory may lie on a filesystem whose server does not answer. A look
// or removal held past it counts as the link out of reach for now, so that
// it is tried again later (B_NOT_A_DIRECTORY, B_TIMED_OUT).
bool made_link_stands(const BMadeLink& identity);
status_t remove_made_link(const BMadeLink& identity, const char* link);
// The path of the entry at link, as "BEntry path:" lines give it; empty when
// its directory cannot be looked at.
std::string entry_path(const char* link);
// The record of one removal: of the link, of no link (gone, or not this
// run's), or the failure.
void report_removal(status_t status, const char* link, const char* volumeName,
	const char* target);
// Puts the records that still stand back into the list, in their order, and
// frees the others.
void keep_standing(BList* records, BList* list);

#endif
