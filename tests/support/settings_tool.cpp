// Test helper: writes and prints settings files through the program's own
// settings code, so shell tests can set up rules without the editor.
//
//   tw-settings write [VOL TARGET LINK LAUNCH ACTIVE]...   (ACTIVE is 1 or 0)
//   tw-settings print
//   tw-settings state        (each link of the state file: its path and inode)
#include "TW_settings.h"
#include "TW_state.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
	if (argc >= 2 && strcmp(argv[1], "write") == 0 && (argc - 2) % 5 == 0) {
		BMessage settings;
		settings.AddRect("winrect", BRect(100, 100, 900, 580));
		for (int i = 2; i < argc; i += 5) {
			settings.AddString("vol", argv[i]);
			settings.AddString("target", argv[i + 1]);
			settings.AddString("link", argv[i + 2]);
			settings.AddString("launch", argv[i + 3]);
			settings.AddBool("active", strcmp(argv[i + 4], "1") == 0);
		}
		settings.AddFloat("scrollbar", 0);
		status_t status = SaveSettings(settings);
		if (status != B_OK) {
			fprintf(stderr, "tw-settings: %s\n", strerror(status));
			return 1;
		}
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "print") == 0) {
		BMessage settings;
		status_t status = LoadSettings(&settings);
		if (status != B_OK) {
			fprintf(stderr, "tw-settings: %s\n", strerror(status));
			return 1;
		}
		settings.PrintToStream();
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "state") == 0) {
		BMessage state;
		status_t status = LoadState(&state);
		if (status != B_OK) {
			fprintf(stderr, "tw-settings: %s\n", strerror(status));
			return 1;
		}
		const char* link;
		for (int32 i = 0; state.FindString("link", i, &link) == B_OK; i++) {
			const void* data;
			ssize_t size;
			int64 node = -1;
			if (state.FindData("node", B_INT64_TYPE, i, &data, &size) == B_OK
				&& size == sizeof(node))
				memcpy(&node, data, sizeof(node));
			printf("%s %lld\n", link, static_cast<long long>(node));
		}
		return 0;
	}
	fprintf(stderr, "usage: tw-settings write [VOL TARGET LINK LAUNCH ACTIVE]... | print | state\n");
	return 2;
}
