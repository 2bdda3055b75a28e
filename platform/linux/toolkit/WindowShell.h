// A window on screen: the FLTK window that mirrors a BWindow, and the loop of
// the window's thread, which is the only thread that touches FLTK or X.
#ifndef TW_TOOLKIT_WINDOW_SHELL_H
#define TW_TOOLKIT_WINDOW_SHELL_H

#include "Geometry.h"
#include "SupportDefs.h"

#include <FL/Fl_Double_Window.H>

#include <utility>
#include <vector>

class BAlert;
class BView;
class BWindow;
class Fl_Group;
class Fl_Widget;

namespace tw {

class WindowHost;

class WindowShell : public Fl_Double_Window {
public:
	explicit WindowShell(WindowHost* host);
	~WindowShell() override;

	// The window of the calling thread, or null.
	static WindowShell* Current();

	// Shows the window and runs its loop until it closes. The BWindow is
	// deleted before this returns.
	void Run();
	// Ends the loop after what is being handled.
	void Close() { fClosing = true; }
	// Copies the window's state and its views into the widgets.
	void Sync();
	// Xlib found the connection broken.
	void DisplayLost();
	// A modal box for alert on this thread: the index of the button pressed,
	// or -1 when the window closes first.
	int32 RunAlert(const BAlert& alert);
	// A widget of view took the keyboard focus.
	void FocusTaken(BView* view);

	void resize(int x, int y, int w, int h) override;
	int handle(int event) override;

private:
	WindowShell(WindowHost* host, PixelBox box);
	BWindow* Window() const;
	// The user or the window manager gave the window this geometry.
	void UserGeometry(int x, int y, int width, int height);
	// Works out the room of the window on its monitor (window_room) and
	// gives it to the window; with place, the window moves into it.
	void UpdateRoom(bool place);
	// X events that FLTK leaves to others: the frame's extents arrive.
	static int OtherEvent(int event);
	void CloseRequested();
	void DispatchQueue();
	void WatchQueue(bool watch);
	void SyncView(BView* view, Fl_Group* parent, int index, float originX, float originY);
	static void QueueReady(int fd, void* data);
	static void EventsReady(int fd, void* data);
	// The queue while a modal box is up: looks for a request to quit only.
	static void QueueDuringAlert(int fd, void* data);
	static void CloseClicked(Fl_Widget* widget, void* data);

	WindowHost* fHost;
	// True while Sync itself resizes the FLTK window, whose resize() must
	// then not be taken for the user's.
	bool fSyncing = false;
	bool fClosing = false;
	bool fQueueWatched = false;
	// Set when a modal box quieted the queue while messages waited.
	bool fQueueHeld = false;
	// A request to quit came while a modal box was up.
	bool fQuitAsked = false;
	// The room of the window's content on its screen, in pixels, and the
	// part of it that whole coordinates fill.
	PixelBox fScreenRoom{0, 0, 0, 0};
	PixelBox fRoom{0, 0, 0, 0};
	// The window manager has told the frame's extents; the window stands
	// where the program put it, framed (or there is no window manager).
	bool fFramed = false;
	bool fPlaced = false;
	// The last places the program moved the window to, in pixels, the last
	// one last, and how many moves it asked for.
	std::vector<std::pair<int, int>> fAsked;
	unsigned fAskCount = 0;
	bool fHaveRoom = false;
};

} // namespace tw

#endif
