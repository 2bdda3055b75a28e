/*
 * Resolves the libsystemd calls by name at run time and gathers them in one table of function
 * pointers. systemd() runs load() on its first call and keeps the result, null included, so a
 * failed load is not tried again.
 */
#include "Systemd.h"

#include <dlfcn.h>

namespace tw {

namespace {

template <typename Call>
bool find(void* library, const char* name, Call* call)
{
	*call = reinterpret_cast<Call>(dlsym(library, name));
	return *call != nullptr;
}

const Systemd* load()
{
	// RTLD_LOCAL: its symbols stay out of the program's namespace.
	void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
	if (library == nullptr)
		return nullptr;
	static Systemd calls;
	// The chain stops at the first missing name, and a partly filled table is never handed out.
	if (find(library, "sd_journal_sendv", &calls.journal_sendv)
		&& find(library, "sd_bus_open_user", &calls.bus_open_user)
		&& find(library, "sd_bus_get_fd", &calls.bus_get_fd)
		&& find(library, "sd_bus_process", &calls.bus_process)
		&& find(library, "sd_bus_close_unref", &calls.bus_close_unref)
		&& find(library, "sd_bus_send", &calls.bus_send)
		&& find(library, "sd_bus_message_new_method_call", &calls.message_new_method_call)
		&& find(library, "sd_bus_message_append", &calls.message_append)
		&& find(library, "sd_bus_message_set_expect_reply", &calls.message_set_expect_reply)
		&& find(library, "sd_bus_message_unref", &calls.message_unref))
		return &calls;
	dlclose(library);
	return nullptr;
}

} // namespace

const Systemd* systemd()
{
	// Concurrent first callers wait here until load() has finished.
	static const Systemd* const calls = load();
	return calls;
}

} // namespace tw
