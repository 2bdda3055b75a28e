// A scroll view frames a target view with a border and scroll bars. It takes
// the target's place: its frame is the target's, grown by the border and the
// bars, and the target becomes its child inside the border, so the target
// keeps its place in the window.
//
// The border is 1 pixel wide for B_PLAIN_BORDER and B_FANCY_BORDER (which is
// drawn sunken); the vertical bar is B_V_SCROLL_BAR_WIDTH wide, the
// horizontal one B_H_SCROLL_BAR_HEIGHT high.
#ifndef TW_SCROLL_VIEW_H
#define TW_SCROLL_VIEW_H

#include "ScrollBar.h"
#include "View.h"

class BScrollView : public BView {
public:
	BScrollView(const char* name, BView* target,
		uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = 0,
		bool horizontal = false, bool vertical = false,
		border_style border = B_FANCY_BORDER);

	BScrollBar* ScrollBar(orientation which) const;
	BView* Target() const { return fTarget; }
	border_style Border() const { return fBorder; }
	float BorderWidth() const { return fBorder == B_NO_BORDER ? 0 : 1; }

	// The bars and the target are laid out by their resizing modes; this only
	// asks for the frame to be drawn again.
	void FrameResized(float newWidth, float newHeight) override;

private:
	BView* fTarget;
	BScrollBar* fHorizontalBar = nullptr;
	BScrollBar* fVerticalBar = nullptr;
	border_style fBorder;
};

#endif
