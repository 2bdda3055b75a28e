// A view: a rectangle of a window with a name, a resizing mode and children.
//
// The view's state (frame, scroll origin, resizing mode, colour, children) is
// plain data, so layouts can be built and checked without a display. A frame
// is in the parent's coordinates and includes its right and bottom edges; the
// bounds are the same rectangle in the view's own coordinates, moved by its
// scroll origin. Once the window is shown, the view belongs to the window's
// thread: only that thread may change it, and the window mirrors each change
// on screen.
//
// A view owns its children: deleting it deletes them.
#ifndef TW_VIEW_H
#define TW_VIEW_H

#include "Handler.h"
#include "InterfaceDefs.h"
#include "Rect.h"

#include <string>
#include <vector>

class BScrollBar;
class BWindow;
namespace tw { struct ViewPeer; struct ViewAccess; }

class BView : public BHandler {
public:
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
	~BView() override;
	BView(const BView&) = delete;
	BView& operator=(const BView&) = delete;

	// The child goes last (drawn on top), or before the child given.
	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	// Detaches the view from its parent; the caller owns it again.
	bool RemoveSelf();
	BView* Parent() const { return fParent; }
	BWindow* Window() const { return fWindow; }
	int32 CountChildren() const { return static_cast<int32>(fChildren.size()); }
	BView* ChildAt(int32 index) const;
	// The first view of that name below this one, depth first; null if none.
	BView* FindView(const char* name) const;

	BRect Frame() const { return fFrame; }
	BRect Bounds() const;
	void MoveBy(float dx, float dy);
	void MoveTo(BPoint where);
	void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
	// Width and height are right - left and bottom - top of the new frame.
	void ResizeBy(float dw, float dh);
	void ResizeTo(float width, float height);
	// Moves the contents so that the bounds start at where.
	void ScrollTo(BPoint where);
	void ScrollTo(float x, float y) { ScrollTo(BPoint(x, y)); }

	uint32 ResizingMode() const { return fResizingMode; }
	uint32 Flags() const { return fFlags; }

	void SetViewColor(rgb_color color);
	void SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
	rgb_color ViewColor() const { return fViewColor; }

	// Gives the view the keyboard focus of its window (or takes it away). On
	// a shown window the widget takes it at the next update of the screen.
	void MakeFocus(bool focus = true);
	bool IsFocus() const;

	// The text shown while the pointer rests on the view; empty for none.
	void SetToolTip(const char* text) { fToolTip = text != nullptr ? text : ""; }
	const char* ToolTipText() const { return fToolTip.c_str(); }

	// The scroll bar of that orientation whose target this view is, or null.
	BScrollBar* ScrollBar(orientation which) const;

	// Called after the view's size changed, when it has B_FRAME_EVENTS, and
	// whenever someone calls it. The default does nothing.
	virtual void FrameResized(float newWidth, float newHeight);
	virtual void AttachedToWindow();
	virtual void DetachedFromWindow();

private:
	friend class BScrollBar;
	friend class BWindow;
	// The on-screen half while the window is shown (ViewPeer.h).
	friend struct tw::ViewAccess;

	void SetWindow(BWindow* window);
	// Applies the resizing mode after the parent's size changed by dw, dh.
	void ParentResized(float dw, float dh);
	void SizeChanged(float dw, float dh);

	BRect fFrame;
	BPoint fOrigin;
	uint32 fResizingMode;
	uint32 fFlags;
	rgb_color fViewColor;
	BView* fParent = nullptr;
	BWindow* fWindow = nullptr;
	std::vector<BView*> fChildren;
	BScrollBar* fHorizontalBar = nullptr;
	BScrollBar* fVerticalBar = nullptr;
	tw::ViewPeer* fPeer = nullptr;
	std::string fToolTip;
};

#endif
