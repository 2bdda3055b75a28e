// A window: a looper with a tree of views that is shown on screen.
//
// Until Show() the window is plain state on the thread that made it, so its
// layout can be built and checked without a display. Show() opens the
// display on the calling thread (without one the program says so on standard
// error and exits with status 1) and starts the window's own thread. From
// then on only that thread touches the window and its views: it runs the
// toolkit, handles the window's messages, and mirrors every change of the
// views on screen. Node-monitor watches addressed to the window work once
// its thread runs (set them up from a message the window handles). The controls' messages arrive in MessageReceived.
//
// The frame is the window's content area in screen coordinates, edges
// included. Sizes given to ResizeTo, SetSizeLimits and the hooks are
// right - left and bottom - top. The window keeps its size within the limits
// itself, so they hold also without a window manager. Once shown, a window
// also stays within the work area of its monitor, its frame included: it is
// moved onto that area when it opens (onto the nearest monitor when its
// position is on none), and no ResizeTo makes it larger than the area, so a
// window with a scroll bar shows the rest through the bar.
#ifndef TW_WINDOW_H
#define TW_WINDOW_H

#include "InterfaceDefs.h"
#include "Looper.h"
#include "Rect.h"
#include "String.h"

#include <memory>

class BView;
class BWindow;

namespace tw { class EventLoop; }

class BWindow : public BLooper {
public:
	BWindow(BRect frame, const char* title, window_type type, uint32 flags,
		uint32 workspace = B_CURRENT_WORKSPACE);
	~BWindow() override;

	// The first Show starts the window's thread; Thread() is then its id.
	virtual void Show();

	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	int32 CountChildren() const;
	BView* ChildAt(int32 index) const;
	BView* FindView(const char* name) const;

	BRect Frame() const { return fFrame; }
	BRect Bounds() const;
	void MoveTo(BPoint where);
	void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
	void MoveBy(float dx, float dy);
	// Kept within the size limits; calls FrameResized when the size changed.
	void ResizeTo(float width, float height);
	void ResizeBy(float dw, float dh);
	void SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight);
	void GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight,
		float* maxHeight) const;

	const char* Title() const { return fTitle.String(); }
	window_type Type() const { return fType; }
	uint32 Flags() const { return fFlags; }

	// Called after every change of the window's size, by the program or by
	// the user, on the window's thread once it is shown.
	virtual void FrameResized(float newWidth, float newHeight);
	// Called after the user moved the window (not for where the window
	// manager put it as it framed it).
	virtual void FrameMoved(BPoint newPosition);
	// The view that has the keyboard focus, or null.
	BView* CurrentFocus() const { return fFocus; }
	// Called on the window's thread after the focus moved to another view
	// (null: none), by the user or by MakeFocus. Not in the classic kits.
	virtual void FocusChanged(BView* focus);

	// Called when the window manager asks for more room than the size limits
	// give (maximizing): origin, width and height of what it proposed. The
	// default resizes the window as far as the limits allow.
	virtual void Zoom(BPoint origin, float width, float height);

	// On the window's thread: closes the window, ends the thread and deletes
	// the window object. From another thread it asks the window's thread to
	// call Quit. A window that was never shown is deleted at once.
	void Quit() override;
	void DispatchMessage(BMessage* message, BHandler* handler) override;

private:
	// What the window's on-screen half may do with it (tw::WindowHost,
	// platform/linux/interface/WindowHost.h), made when it is shown.
	class Host;
	friend class BView;
	void ApplyFrame(BRect frame);
	// MakeFocus of view, with focus the view that is to have it now.
	void SetFocus(BView* focus, BView* view);
	// A view leaves the window: it can have the focus no longer.
	void ViewLeft(BView* view);

	BString fTitle;
	window_type fType;
	uint32 fFlags;
	BRect fFrame;
	float fMinWidth = 0;
	float fMaxWidth = 32768;
	float fMinHeight = 0;
	float fMaxHeight = 32768;
	BView* fTopView;
	bool fShown = false;
	// The loop of the window's thread while it runs: watches addressed to
	// the window (watch_node) wait in it.
	tw::EventLoop* fEvents = nullptr;
	// The room the screen gives the window, once it is shown.
	BRect fRoom;
	bool fHaveRoom = false;
	BView* fFocus = nullptr;
	BView* fFocusRequest = nullptr;
	std::unique_ptr<Host> fHost;
};

#endif
