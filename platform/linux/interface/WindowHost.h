// What a shown window lets its on-screen half do with it, beyond its public
// calls: the interface's FLTK module gets this, and nothing private. Each
// shown BWindow makes one (BWindow::Host, in Window.cpp).
#ifndef TW_WINDOW_HOST_H
#define TW_WINDOW_HOST_H

#include "Rect.h"

class BView;
class BWindow;

namespace tw {

class WindowHost {
public:
	virtual BWindow* HostWindow() = 0;
	// The view that holds the window's children; it fills the window.
	virtual BView* HostTopView() = 0;
	// The window's message queue, readable while messages wait.
	virtual int HostQueue() const = 0;
	// The descriptor of the window thread's other event sources (the node
	// monitor's watches addressed to the window), readable while one has
	// something to say, and the call that serves them; -1 when there are
	// none. What they say reaches the window as messages in its queue.
	virtual int HostEvents() const = 0;
	virtual void HostRunEvents() = 0;
	// Handles every waiting message; false once the window is quitting.
	virtual bool HostDispatch() = 0;
	// While a modal box is up: leaves the waiting messages, unhandled, for
	// the next HostDispatch, and quiets the queue until more is posted. True
	// when one of them asks the window to quit.
	virtual bool HostHoldForQuit() = 0;
	// The window is at where now: moved by the user (user), or put there by
	// the window manager as it framed and placed it.
	virtual void HostMoved(BPoint where, bool user) = 0;
	// Where the window's content may be so that the whole window, its frame
	// included, lies within the work area of its monitor, in screen
	// coordinates. The window's size stays within it from now on; with
	// place, the window is also moved into it, as little as it takes.
	virtual void HostSetRoom(BRect room, bool place) = 0;
	// A widget of view took the keyboard focus.
	virtual void HostFocused(BView* view) = 0;
	// The view that the program gave the focus since the last call, or null;
	// asking forgets it.
	virtual BView* HostTakeFocusRequest() = 0;
	// The window's thread is ending: the window object goes.
	virtual void HostEnded() = 0;

protected:
	~WindowHost() = default;
};

} // namespace tw

#endif
