// The on-screen half of the interface kit lives in a module of its own
// (tarnwick-toolkit.so, over FLTK and X), loaded when the first window is
// shown. A program in background mode therefore never maps the GUI
// libraries: they were a third of its private memory.
//
// The module finds the kits' classes in the program, which exports them.
#ifndef TW_TOOLKIT_H
#define TW_TOOLKIT_H

#include "SupportDefs.h"

class BAlert;
class BView;

namespace tw {

class WindowHost;

// What the module offers, as one table of plain functions.
struct Toolkit {
	// Opens the process's one display connection, or says in one line on
	// standard error why there is none and returns false.
	bool (*openDisplay)();
	// Runs the window on the calling thread, the window's own, until it
	// closes; the window object is deleted before this returns.
	void (*runWindow)(WindowHost* window);
	// On the window's thread: asks its loop to end. Does nothing on a thread
	// that runs no window.
	void (*closeWindow)();
	// A modal box on the calling window's thread: the button's index, or -1
	// when the caller is no window's thread or no button was pressed.
	int32 (*runAlert)(const BAlert& alert);
	// Takes the widgets of view and everything below it off the screen.
	void (*dropPeers)(BView* view);
};

// Loads the module on first use. Null, with the reason in one line on
// standard error, when it cannot be loaded.
const Toolkit* toolkit();
// The module if it has been loaded, else null: then no view has a widget.
const Toolkit* loaded_toolkit();

} // namespace tw

// The module's one entry point.
extern "C" const tw::Toolkit* tw_toolkit();

#endif
