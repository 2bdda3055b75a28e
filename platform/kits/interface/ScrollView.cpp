// Scroll views: a border and scroll bars around a target view.
#include "ScrollView.h"

namespace {

float border_width(border_style border)
{
	return border == B_NO_BORDER ? 0 : 1;
}

// The target's frame grown by the bars and the border, so that the target
// keeps its place once it sits inside the border.
BRect framed(const BView* target, bool horizontal, bool vertical, border_style border)
{
	BRect frame = target != nullptr ? target->Frame() : BRect(0, 0, 0, 0);
	if (vertical)
		frame.right += B_V_SCROLL_BAR_WIDTH;
	if (horizontal)
		frame.bottom += B_H_SCROLL_BAR_HEIGHT;
	float b = border_width(border);
	return BRect(frame.left - b, frame.top - b, frame.right + b, frame.bottom + b);
}

} // namespace

BScrollView::BScrollView(const char* name, BView* target, uint32 resizingMode, uint32 flags,
	bool horizontal, bool vertical, border_style border)
	: BView(framed(target, horizontal, vertical, border), name, resizingMode, flags),
	  fTarget(target),
	  fBorder(border)
{
	float b = border_width(border);
	BRect inner(b, b, b, b);
	if (fTarget != nullptr) {
		if (fTarget->Parent() != nullptr)
			fTarget->RemoveSelf();
		inner.right = b + fTarget->Frame().Width();
		inner.bottom = b + fTarget->Frame().Height();
		fTarget->MoveTo(b, b);
		AddChild(fTarget);
	}
	if (vertical) {
		BRect frame(inner.right + 1, b, inner.right + B_V_SCROLL_BAR_WIDTH, inner.bottom);
		fVerticalBar = new BScrollBar(frame, "_VSB_", fTarget, 0, 0, B_VERTICAL);
		AddChild(fVerticalBar);
	}
	if (horizontal) {
		BRect frame(b, inner.bottom + 1, inner.right, inner.bottom + B_H_SCROLL_BAR_HEIGHT);
		fHorizontalBar = new BScrollBar(frame, "_HSB_", fTarget, 0, 0, B_HORIZONTAL);
		AddChild(fHorizontalBar);
	}
}

BScrollBar* BScrollView::ScrollBar(orientation which) const
{
	return which == B_VERTICAL ? fVerticalBar : fHorizontalBar;
}

void BScrollView::FrameResized(float newWidth, float newHeight)
{
	// The window draws everything again after each change; nothing to do.
}
