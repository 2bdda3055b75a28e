// The X connection: opened before FLTK would open it (FLTK exits without a
// word when there is no display), its scale, its loss, and the window icon.
#include "Display.h"

#include "WindowShell.h"

#include <FL/Fl.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <errno.h>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <stdlib.h>

namespace tw {

// The program's icons as PNG files, built into the module (Icons.cpp).
struct IconData {
	const unsigned char* data;
	int size;
};
extern const IconData kIcons[];
extern const int kIconCount;

} // namespace tw

namespace {

Display* gDisplay = nullptr;
tw::Scale gScale;
bool gDisplayLost = false;

int io_error(Display*)
{
	fprintf(stderr, "%s: lost the connection to the X server\n", program_invocation_short_name);
	return 0;
}

void io_error_exit(Display*, void*)
{
	// Returning here instead of exiting leaves the connection dead but the
	// process running, so the window can close the way its close button
	// would have, and the application can end in order.
	gDisplayLost = true;
	if (tw::WindowShell* shell = tw::WindowShell::Current())
		shell->DisplayLost();
}

} // namespace

namespace tw {

bool open_display()
{
	if (gDisplay != nullptr)
		return true;
	gDisplay = XOpenDisplay(nullptr);
	if (gDisplay == nullptr) {
		const char* name = getenv("DISPLAY");
		if (name == nullptr || name[0] == '\0') {
			fprintf(stderr, "%s: cannot open a window: no X display (DISPLAY is unset)\n",
				program_invocation_short_name);
		} else {
			fprintf(stderr, "%s: cannot open a window: cannot connect to the X display \"%s\"\n",
				program_invocation_short_name, name);
		}
		return false;
	}
	// Launch commands and the boot script's backup must not inherit the
	// connection.
	fcntl(ConnectionNumber(gDisplay), F_SETFD, FD_CLOEXEC);
	gScale = Scale(tw::display_scale(getenv("GDK_SCALE"), XResourceManagerString(gDisplay)));
	return true;
}

Display* display()
{
	return gDisplay;
}

const Scale& display_scale()
{
	return gScale;
}

void attach_display()
{
	fl_open_display(gDisplay);
	// FLTK installs handlers that exit; these replace them.
	XSetIOErrorHandler(io_error);
	XSetIOErrorExitHandler(gDisplay, io_error_exit, nullptr);
}

bool display_lost()
{
	return gDisplayLost;
}

void set_window_icons(Fl_Window* window)
{
	std::unique_ptr<Fl_PNG_Image> images[8];
	const Fl_RGB_Image* icons[8];
	int count = 0;
	for (int i = 0; i < kIconCount && count < 8; i++) {
		auto image = std::make_unique<Fl_PNG_Image>("tarnwick.png", kIcons[i].data, kIcons[i].size);
		if (image->fail() != 0 || image->w() <= 0)
			continue;
		icons[count] = image.get();
		images[count++] = std::move(image);
	}
	// The window keeps copies.
	if (count > 0)
		window->icons(icons, count);
}

} // namespace tw
