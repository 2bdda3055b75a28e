// The portable half of views: the tree, frames, scroll origins and the
// resizing modes that move and stretch children when their parent is resized.
#include "View.h"

#include "ScrollBar.h"
#include "ViewPeer.h"
#include "Window.h"

#include <algorithm>
#include <atomic>
#include <string.h>

namespace {

// How far an edge moves when the parent grows by delta, by the edge's rule:
// rules 3 (bottom) and 4 (right) follow the far edge, 5 the centre, and
// every other rule keeps the distance to the near edge.
float edge_shift(uint32 rule, float delta)
{
	switch (rule) {
		case 3:
		case 4:
			return delta;
		case 5:
			return delta / 2;
		default:
			return 0;
	}
}

const rgb_color kPanelGrey = {216, 216, 216, 255};

// Installed once, before the first window's thread starts, and read by the
// threads of windows.
std::atomic<tw::DropPeersHook> gDropPeers{nullptr};

} // namespace

namespace tw {

void set_drop_peers_hook(DropPeersHook hook)
{
	gDropPeers.store(hook);
}

void drop_peers(BView* view)
{
	if (DropPeersHook hook = gDropPeers.load())
		hook(view);
}

} // namespace tw

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
	: BHandler(name),
	  fFrame(frame),
	  fResizingMode(resizingMode),
	  fFlags(flags),
	  fViewColor(kPanelGrey)
{
}

BView::~BView()
{
	if (fPeer != nullptr)
		tw::drop_peers(this);
	if (fParent != nullptr)
		fParent->RemoveChild(this);
	for (BView* child : fChildren) {
		// The child must not try to detach itself from this dying vector.
		child->fParent = nullptr;
		delete child;
	}
	if (fVerticalBar != nullptr)
		fVerticalBar->fTarget = nullptr;
	if (fHorizontalBar != nullptr)
		fHorizontalBar->fTarget = nullptr;
}

void BView::AddChild(BView* child, BView* before)
{
	if (child == nullptr || child->fParent != nullptr || child == this)
		return;
	auto at = std::find(fChildren.begin(), fChildren.end(), before);
	fChildren.insert(before != nullptr ? at : fChildren.end(), child);
	child->fParent = this;
	child->SetWindow(fWindow);
}

bool BView::RemoveChild(BView* child)
{
	auto at = std::find(fChildren.begin(), fChildren.end(), child);
	if (child == nullptr || at == fChildren.end())
		return false;
	if (child->fPeer != nullptr)
		tw::drop_peers(child);
	fChildren.erase(at);
	child->fParent = nullptr;
	child->SetWindow(nullptr);
	return true;
}

bool BView::RemoveSelf()
{
	return fParent != nullptr && fParent->RemoveChild(this);
}

BView* BView::ChildAt(int32 index) const
{
	if (index < 0 || index >= CountChildren())
		return nullptr;
	return fChildren[index];
}

BView* BView::FindView(const char* name) const
{
	if (name == nullptr)
		return nullptr;
	for (BView* child : fChildren) {
		if (strcmp(child->Name(), name) == 0)
			return child;
		if (BView* found = child->FindView(name))
			return found;
	}
	return nullptr;
}

BRect BView::Bounds() const
{
	return BRect(fOrigin.x, fOrigin.y, fOrigin.x + fFrame.Width(),
		fOrigin.y + fFrame.Height());
}

void BView::MoveBy(float dx, float dy)
{
	fFrame.OffsetBy(dx, dy);
}

void BView::MoveTo(BPoint where)
{
	fFrame.OffsetTo(where.x, where.y);
}

void BView::ResizeBy(float dw, float dh)
{
	ResizeTo(fFrame.Width() + dw, fFrame.Height() + dh);
}

void BView::ResizeTo(float width, float height)
{
	float dw = width - fFrame.Width();
	float dh = height - fFrame.Height();
	fFrame.right = fFrame.left + width;
	fFrame.bottom = fFrame.top + height;
	SizeChanged(dw, dh);
}

void BView::SizeChanged(float dw, float dh)
{
	if (dw == 0 && dh == 0)
		return;
	for (BView* child : fChildren)
		child->ParentResized(dw, dh);
	if ((fFlags & B_FRAME_EVENTS) != 0)
		FrameResized(fFrame.Width(), fFrame.Height());
}

void BView::ParentResized(float dw, float dh)
{
	float oldWidth = fFrame.Width();
	float oldHeight = fFrame.Height();
	fFrame.top += edge_shift((fResizingMode >> 12) & 0xF, dh);
	fFrame.left += edge_shift((fResizingMode >> 8) & 0xF, dw);
	fFrame.bottom += edge_shift((fResizingMode >> 4) & 0xF, dh);
	fFrame.right += edge_shift(fResizingMode & 0xF, dw);
	SizeChanged(fFrame.Width() - oldWidth, fFrame.Height() - oldHeight);
}

void BView::ScrollTo(BPoint where)
{
	fOrigin = where;
	// The bars show where the view is scrolled to, however that came about.
	if (fHorizontalBar != nullptr)
		fHorizontalBar->fValue = where.x;
	if (fVerticalBar != nullptr)
		fVerticalBar->fValue = where.y;
}

void BView::SetViewColor(rgb_color color)
{
	fViewColor = color;
}

void BView::SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
	SetViewColor(rgb_color{red, green, blue, alpha});
}

BScrollBar* BView::ScrollBar(orientation which) const
{
	return which == B_VERTICAL ? fVerticalBar : fHorizontalBar;
}

void BView::FrameResized(float newWidth, float newHeight)
{
}

void BView::AttachedToWindow()
{
}

void BView::DetachedFromWindow()
{
}

void BView::MakeFocus(bool focus)
{
	if (fWindow != nullptr)
		fWindow->SetFocus(focus ? this : nullptr, this);
}

bool BView::IsFocus() const
{
	return fWindow != nullptr && fWindow->CurrentFocus() == this;
}

void BView::SetWindow(BWindow* window)
{
	if (window == fWindow)
		return;
	if (fWindow != nullptr) {
		fWindow->ViewLeft(this);
		DetachedFromWindow();
	}
	fWindow = window;
	for (BView* child : fChildren)
		child->SetWindow(window);
	if (fWindow != nullptr)
		AttachedToWindow();
}
