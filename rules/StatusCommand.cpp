// The status command. The managing agent publishes the links it holds in its
// state file (TW_state.h); the file counts only while the agent holds the
// managers' lock, which is asked about here without taking it, so that a
// status never keeps an agent from taking it. A file left by an agent that
// was killed is therefore never shown.
#include "StatusCommand.h"

#include "RulesJson.h"
#include "TW_settings.h"
#include "TW_state.h"
#include "TerminalText.h"

#include <Errors.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <string>
#include <time.h>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

struct HeldLink {
	std::string volume;
	std::string link;
	std::string target;
	std::string since;
};

void status_error(const std::string& message)
{
	fprintf(stderr, "tarnwick-rules: %s\n", message.c_str());
}

// ISO 8601 in local time with the offset from UTC: 2026-12-22T10:35:22+01:00.
std::string local_time(int64 seconds)
{
	time_t when = static_cast<time_t>(seconds);
	struct tm local;
	char text[40];
	if (localtime_r(&when, &local) == nullptr
		|| strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
		return "";
	std::string shown = text;
	// strftime's offset is +hhmm; the extended form wants +hh:mm.
	if (shown.size() >= 5)
		shown.insert(shown.size() - 2, ":");
	return shown;
}

// The agent's state, read while its lock is known to be held.
bool read_links(std::vector<HeldLink>* links)
{
	BMessage state;
	status_t status = LoadState(&state);
	// Between taking the lock and its first write the agent has no file: it
	// holds nothing yet.
	if (status == B_ENTRY_NOT_FOUND)
		return true;
	if (status != B_OK || state.what != kStateCode) {
		BPath path;
		StatePath(&path);
		status_error(std::string("cannot read the agent's state ")
			+ quoted_file_name(path.Path() != nullptr ? path.Path() : kStateName) + ": "
			+ (status != B_OK ? strerror(status) : "not a state file"));
		return false;
	}
	const char* volume;
	for (int32 i = 0; state.FindString("vol", i, &volume) == B_OK; i++) {
		HeldLink held;
		const char* link;
		const char* target;
		const void* data;
		ssize_t size;
		if (state.FindString("link", i, &link) != B_OK
			|| state.FindString("target", i, &target) != B_OK
			|| state.FindData("since", B_INT64_TYPE, i, &data, &size) != B_OK
			|| size != sizeof(int64)) {
			status_error("the agent's state is incomplete");
			return false;
		}
		int64 since;
		memcpy(&since, data, sizeof(since));
		links->push_back({volume, link, target, local_time(since)});
	}
	return true;
}

} // namespace

int ShowStatus(bool json)
{
	bool running;
	status_t status = ManagerRunning(&running);
	if (status != B_OK) {
		BPath path;
		ManagerLockPath(&path);
		// Something in the lock's place (a directory, a link, a pipe): the
		// agent cannot take the lock there either, and says so itself.
		bool blocked = status == B_IS_A_DIRECTORY || status == B_LINK_LIMIT
			|| status == B_BAD_VALUE;
		status_error("cannot check for a running agent: its lock "
			+ quoted_file_name(path.Path() != nullptr ? path.Path() : "") + ": "
			+ (blocked ? std::string("something that is no lock file stands there")
				: std::string(strerror(status))));
		return 1;
	}
	std::vector<HeldLink> links;
	if (running && !read_links(&links))
		return 1;

	if (json) {
		Json document = Json::object();
		document["running"] = running;
		document["links"] = Json::array();
		for (const HeldLink& held : links) {
			Json entry = Json::object();
			entry["volume"] = JsonBytes(held.volume);
			entry["link"] = JsonBytes(held.link);
			entry["target"] = JsonBytes(held.target);
			entry["since"] = held.since;
			document["links"].push_back(entry);
		}
		fputs(DumpJson(document).c_str(), stdout);
		return finish_output();
	}

	if (!running)
		puts("No Tarnwick agent is running.");
	else if (links.empty())
		puts("The running Tarnwick agent holds no links.");
	else {
		std::vector<std::vector<ShownText>> rows;
		rows.push_back({shown_text("VOLUME"), shown_text("LINK"), shown_text("TARGET"),
			shown_text("SINCE")});
		for (const HeldLink& held : links)
			rows.push_back({shown_text(held.volume), shown_text(held.link),
				shown_text(held.target), shown_text(held.since)});
		print_columns(rows);
	}
	return finish_output();
}
