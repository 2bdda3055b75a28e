// The widgets that mirror views on screen: one entry per view class, which
// makes the class's widget and copies the view's state into it.
#ifndef TW_TOOLKIT_PEERS_H
#define TW_TOOLKIT_PEERS_H

#include "Geometry.h"

#include <FL/Fl_Button.H>

class BView;
class Fl_Widget;

namespace tw {

struct PeerClass {
	// Whether the class (or one derived from it) is the view's.
	bool (*matches)(BView* view);
	// A new widget for the view; its user data is the view.
	Fl_Widget* (*make)(BView* view, const Scale& scale);
	// Copies the view's state, but for its place, into the widget.
	void (*sync)(BView* view, Fl_Widget* widget, const Scale& scale);
	// The part of the view's frame the widget covers, in the parent's
	// coordinates as the frame is; null for the whole frame.
	BRect (*area)(BView* view);
};

// The bond between a view and its widget, while the window is shown.
struct ViewPeer {
	Fl_Widget* widget;
	const PeerClass* kind;
};

// The entry for the most derived class of the view that has one; a plain
// view's for any other.
const PeerClass& peer_class(BView* view);
// Makes the view's widget and its peer.
ViewPeer* make_peer(BView* view, const Scale& scale);
// Forgets the peers of view and everything below it, leaving the widgets.
void forget_peers(BView* view);
// Takes the widgets of view and everything below it off the screen too.
void drop_view_peers(BView* view);

// The interface's font size at scale 1.
const float kFontSize = 12;

// A push button that Return presses as Space does.
class PushButton : public Fl_Button {
public:
	PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}
	int handle(int event) override;
};

// A button label that would touch the button's edges at the usual size is
// drawn a little smaller instead of clipped.
void fit_label(Fl_Widget* widget, const Scale& scale);

} // namespace tw

#endif
