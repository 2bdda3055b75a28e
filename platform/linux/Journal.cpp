// log_record: one record of a program's log, as the journal or a terminal
// wants it.
//
// A service started by systemd has its standard output on a stream to the
// journal, which makes one entry of every line and tells the service so by
// JOURNAL_STREAM ("device:inode" of that stream). Then a record goes to the
// journal itself instead, through sd-journal's native protocol: one entry
// whatever its lines, with a priority and fields of its own.
#include "LinuxAdditions.h"

#include "Systemd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

namespace {

// Where journald reads entries of the native protocol.
const char* const kJournalSocket = "/run/systemd/journal/socket";

// Whether JOURNAL_STREAM names the stream that descriptor fd is now. A
// child that inherited the variable with its output elsewhere (a terminal, a
// pipe of its own) writes there as usual.
bool is_journal(int fd)
{
	const char* stream = getenv("JOURNAL_STREAM");
	if (stream == nullptr)
		return false;
	unsigned long long device, inode;
	char end;
	if (sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2)
		return false;
	struct stat output;
	return fstat(fd, &output) == 0 && output.st_dev == device
		&& output.st_ino == inode;
}

void write_record(FILE* stream, const char* text, int priority, const char* const* fields)
{
	// sd-journal reports success when the journal's socket is not there at
	// all, which would lose the record: that case is looked for first.
	// libsystemd is loaded only here, for a stream that is the journal's.
	struct stat socket;
	const tw::Systemd* systemd = nullptr;
	if (is_journal(fileno(stream)) && stat(kJournalSocket, &socket) == 0
		&& S_ISSOCK(socket.st_mode) && (systemd = tw::systemd()) != nullptr) {
		std::string message = "MESSAGE=";
		message += text;
		if (!message.empty() && message.back() == '\n')
			message.pop_back();
		std::string level = "PRIORITY=" + std::to_string(priority);
		std::vector<struct iovec> entry;
		entry.push_back({message.data(), message.size()});
		entry.push_back({level.data(), level.size()});
		for (const char* const* field = fields; field != nullptr && *field != nullptr; field++)
			entry.push_back({const_cast<char*>(*field), strlen(*field)});
		// What the stream held before goes first, so the two keep their
		// order where a reader sees both.
		fflush(stream);
		if (systemd->journal_sendv(entry.data(), static_cast<int>(entry.size())) >= 0)
			return;
	}
	// No journal, or it could not be reached: the record as it is.
	fputs(text, stream);
}

} // namespace

void log_record(const char* text, int priority, const char* const* fields)
{
	write_record(stdout, text, priority, fields);
}

void log_error_record(const char* text, int priority, const char* const* fields)
{
	write_record(stderr, text, priority, fields);
}
