// The modal box of an alert: its text, a mark for its kind and its buttons,
// right-aligned with the last one rightmost, centred over its window.
#ifndef TW_TOOLKIT_ALERT_BOX_H
#define TW_TOOLKIT_ALERT_BOX_H

#include "Geometry.h"
#include "SupportDefs.h"

#include <FL/Fl_Window.H>

class BAlert;

namespace tw {

class AlertBox : public Fl_Window {
public:
	// over: the window's content in pixels.
	AlertBox(const BAlert& alert, PixelBox over, const Scale& scale);

	// The button pressed; Escape and the close button count as the last one.
	int32 Result() const { return fResult; }
	// Shows the box with the focus on the last button, the default one, which
	// Return and Space then press.
	void ShowFocused();

private:
	static void Pressed(Fl_Widget* widget, long index);
	static void Closed(Fl_Widget* widget, void* data);

	int32 fResult = -1;
	int32 fLast = -1;
	Fl_Widget* fDefault = nullptr;
};

} // namespace tw

#endif
