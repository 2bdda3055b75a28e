// libsystemd, loaded the first time a journal entry or a desktop notification
// needs it.
//
// Linked at start, libsystemd brings libgcrypt, liblz4, liblzma, libzstd and
// libcap into every process, and their relocations and data are private
// pages of each (some 80 KiB) although an agent that writes to a terminal or
// a file and never notifies calls none of them. So the few calls used here
// are looked up in libsystemd.so.0 when first asked for, once per process;
// the declarations come from the library's own headers, so the types cannot
// drift from it.
#pragma once

// The entries say what happened, not where in our source: no CODE_FILE,
// CODE_LINE and CODE_FUNC.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>

namespace tw {

struct Systemd {
	decltype(&::sd_journal_sendv) journal_sendv;
	decltype(&::sd_bus_open_user) bus_open_user;
	decltype(&::sd_bus_get_fd) bus_get_fd;
	decltype(&::sd_bus_process) bus_process;
	decltype(&::sd_bus_close_unref) bus_close_unref;
	decltype(&::sd_bus_send) bus_send;
	decltype(&::sd_bus_message_new_method_call) message_new_method_call;
	decltype(&::sd_bus_message_append) message_append;
	decltype(&::sd_bus_message_set_expect_reply) message_set_expect_reply;
	decltype(&::sd_bus_message_unref) message_unref;
};

// The calls, or nullptr when libsystemd.so.0 cannot be loaded or lacks one
// of them (the caller then does without the journal or the bus). Safe from
// any thread; the library, once loaded, stays for the life of the process.
const Systemd* systemd();

} // namespace tw
