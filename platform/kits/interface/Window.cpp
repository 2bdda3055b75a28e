// The portable half of BWindow that views call: which view has the keyboard
// focus. The rest of the window, its thread and what it shows are the
// platform's (platform/linux/interface/Window.cpp).
#include "Window.h"

void BWindow::FocusChanged(BView* focus)
{
}

void BWindow::SetFocus(BView* focus, BView* view)
{
	if (focus == nullptr && fFocus != view)
		return;
	fFocusRequest = focus;
	if (focus == fFocus)
		return;
	fFocus = focus;
	FocusChanged(focus);
}

void BWindow::ViewLeft(BView* view)
{
	if (fFocusRequest == view)
		fFocusRequest = nullptr;
	if (fFocus == view) {
		fFocus = nullptr;
		FocusChanged(nullptr);
	}
}
