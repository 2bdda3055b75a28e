// The module's entry point: the table of what the program may ask of the
// on-screen half (Toolkit.h).
#include "Alert.h"
#include "Display.h"
#include "OS.h"
#include "Peers.h"
#include "Toolkit.h"
#include "Window.h"
#include "WindowHost.h"
#include "WindowShell.h"

#include <FL/Fl.H>

namespace {

void run_window(tw::WindowHost* host)
{
	tw::attach_display();
	Fl::scheme("gtk+");
	Fl::background(216, 216, 216);
	FL_NORMAL_SIZE = tw::display_scale().Size(tw::kFontSize);

	auto* shell = new tw::WindowShell(host);
	shell->Run();
	// After a lost connection the window is left as it is: deleting it would
	// talk to a server that is gone.
	if (!tw::display_lost())
		delete shell;
}

void close_window()
{
	if (tw::WindowShell* shell = tw::WindowShell::Current())
		shell->Close();
}

int32 run_alert(const BAlert& alert)
{
	tw::WindowShell* shell = tw::WindowShell::Current();
	return shell != nullptr ? shell->RunAlert(alert) : -1;
}

const tw::Toolkit kToolkit = {
	tw::open_display,
	run_window,
	close_window,
	run_alert,
	tw::drop_view_peers,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const tw::Toolkit* tw_toolkit()
{
	return &kToolkit;
}
