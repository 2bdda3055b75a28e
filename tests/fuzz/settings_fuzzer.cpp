// libFuzzer target for the settings reader: any bytes as a settings file,
// read with BMessage::Unflatten, then used the way the agent and the editor
// use the settings message, then written and read back.
//
// What must hold for every input, besides the sanitizers staying quiet:
// every string found ends in its zero, the message read holds no more than
// the input did, and writing it and reading that again gives the same message
// without complaint.
#include <DataIO.h>
#include <Message.h>
#include <String.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

std::vector<uint8> flatten(const BMessage& message)
{
	BMallocIO out;
	if (message.Flatten(&out) != B_OK) {
		fprintf(stderr, "Flatten failed on a message the reader made\n");
		abort();
	}
	const uint8* bytes = static_cast<const uint8*>(out.Buffer());
	return std::vector<uint8>(bytes, bytes + out.BufferLength());
}

void check(bool condition, const char* what)
{
	if (!condition) {
		fprintf(stderr, "settings_fuzzer: %s\n", what);
		abort();
	}
}

// A string found by name and index, with the checks the agent relies on when
// it hands the text to strcmp, symlink or the shell.
const char* find_string(const BMessage& message, const char* name, int32 index)
{
	const char* text;
	if (message.FindString(name, index, &text) != B_OK)
		return nullptr;
	const void* data;
	ssize_t size;
	check(message.FindData(name, B_STRING_TYPE, index, &data, &size) == B_OK,
		"FindString found a value FindData does not");
	check(data == text, "FindString and FindData disagree about where the value is");
	check(size >= 1 && text[size - 1] == '\0', "a string value without its zero");
	return text;
}

// The agent's walk over the rules: for as long as an "active" value exists,
// read the other four fields at the same index (VolumeMounted, MakeLink and
// RemoveThisVolume).
size_t walk_rules_as_agent(const BMessage& settings)
{
	size_t used = 0;
	bool active;
	for (int32 i = 0; settings.FindBool("active", i, &active) == B_OK; i++) {
		const char* fields[] = {"vol", "target", "link", "launch"};
		for (const char* field : fields) {
			const char* text = find_string(settings, field, i);
			if (text != nullptr)
				used += strlen(text);
		}
		used += active ? 1 : 0;
	}
	return used;
}

// The editor's reading: rules for as long as a "vol" value remains, the other
// fields taken where they are, and its window frame and scroll position.
size_t walk_rules_as_editor(const BMessage& settings)
{
	size_t used = 0;
	for (int32 i = 0; find_string(settings, "vol", i) != nullptr; i++) {
		BString text;
		const char* fields[] = {"vol", "target", "link", "launch"};
		for (const char* field : fields) {
			if (settings.FindString(field, i, &text) == B_OK)
				used += static_cast<size_t>(text.Length());
		}
		bool active = false;
		settings.FindBool("active", i, &active);
		used += active ? 1 : 0;
	}
	BRect frame;
	if (settings.FindRect("winrect", &frame) == B_OK)
		used += frame.left > frame.right ? 1 : 0;
	float scroll;
	if (settings.FindFloat("scrollbar", &scroll) == B_OK)
		used += scroll > 0 ? 1 : 0;
	return used;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	// PrintToStream writes to standard output; libFuzzer reports on standard
	// error, which stays as it is.
	if (freopen("/dev/null", "w", stdout) == nullptr)
		abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BMallocIO in(data, size);
	BMessage settings(1234);
	settings.AddString("stale", "from before");
	status_t status = settings.Unflatten(&in);
	check(status == B_OK || status == B_BAD_DATA, "Unflatten gave neither B_OK nor B_BAD_DATA");
	// The input may hold a field of that name itself: what was read into a
	// message that held something must be what a fresh message reads.
	BMallocIO reread(data, size);
	BMessage fresh;
	check(fresh.Unflatten(&reread) == status, "Unflatten depends on what the message held");
	check(flatten(fresh) == flatten(settings), "Unflatten kept a field of the message it replaced");

	size_t used = walk_rules_as_agent(settings) + walk_rules_as_editor(settings);
	settings.PrintToStream();

	// Every value came from the input, and a merged field's name is written
	// once: the message written again is never longer than what was read,
	// but for the 16 bytes of header that an empty message has.
	std::vector<uint8> once = flatten(settings);
	const size_t kHeader = 16;
	check(once.size() <= (size > kHeader ? size : kHeader),
		"the message read is longer than its input");

	BMallocIO back(once.data(), once.size());
	BMessage again;
	check(again.Unflatten(&back) == B_OK, "a message the reader made does not read back");
	check(again.what == settings.what, "the message code changed on the round trip");
	check(flatten(again) == once, "the round trip changed the message");
	check(walk_rules_as_agent(again) + walk_rules_as_editor(again) == used,
		"the round trip changed what the rules say");
	return 0;
}
