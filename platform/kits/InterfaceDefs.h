// Constants and small types of the interface kit: resizing modes, view and
// window flags, scroll bar sizes, control values and alert kinds.
//
// A resizing mode says how a view's four edges follow its parent's when the
// parent is resized. It is four nibbles: from the highest, the rule for the
// top, left, bottom and right edge. A rule names the parent edge that the
// view's edge keeps its distance to: 1 top, 2 left, 3 bottom, 4 right,
// 5 the centre; 0 keeps the edge where it is.
#ifndef TW_INTERFACE_DEFS_H
#define TW_INTERFACE_DEFS_H

#include "SupportDefs.h"

struct rgb_color {
	uint8 red = 0;
	uint8 green = 0;
	uint8 blue = 0;
	uint8 alpha = 255;

	bool operator==(const rgb_color& other) const
	{
		return red == other.red && green == other.green && blue == other.blue
			&& alpha == other.alpha;
	}
};

enum orientation {
	B_HORIZONTAL = 0,
	B_VERTICAL = 1
};

enum border_style {
	B_PLAIN_BORDER = 0,
	B_FANCY_BORDER = 1,
	B_NO_BORDER = 2
};

enum {
	B_FOLLOW_NONE = 0x0000,
	B_FOLLOW_TOP = 0x1010,
	B_FOLLOW_LEFT = 0x0202,
	B_FOLLOW_BOTTOM = 0x3030,
	B_FOLLOW_RIGHT = 0x0404,
	B_FOLLOW_TOP_BOTTOM = 0x1030,
	B_FOLLOW_LEFT_RIGHT = 0x0204,
	B_FOLLOW_V_CENTER = 0x5050,
	B_FOLLOW_H_CENTER = 0x0505,
	B_FOLLOW_ALL_SIDES = 0x1234,
	B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES
};

// View flags.
enum {
	B_WILL_DRAW = 0x0001,
	B_NAVIGABLE = 0x0002,
	B_NAVIGABLE_JUMP = 0x0004,
	// FrameResized is called whenever the view's size changes.
	B_FRAME_EVENTS = 0x0008,
	B_FULL_UPDATE_ON_RESIZE = 0x0010
};

enum window_type {
	B_TITLED_WINDOW = 1,
	B_DOCUMENT_WINDOW = 2,
	B_MODAL_WINDOW = 3,
	B_BORDERED_WINDOW = 4
};

// Window flags.
enum {
	B_NOT_MOVABLE = 0x0001,
	B_NOT_CLOSABLE = 0x0002,
	B_NOT_ZOOMABLE = 0x0004,
	B_NOT_MINIMIZABLE = 0x0008,
	B_NOT_H_RESIZABLE = 0x0010,
	B_NOT_V_RESIZABLE = 0x0020,
	B_NOT_RESIZABLE = B_NOT_H_RESIZABLE | B_NOT_V_RESIZABLE
};

enum {
	B_CURRENT_WORKSPACE = 0,
	B_ALL_WORKSPACES = -1
};

// Widths of the bars that a scroll view adds to its target.
constexpr float B_V_SCROLL_BAR_WIDTH = 14.0f;
constexpr float B_H_SCROLL_BAR_HEIGHT = 14.0f;

enum {
	B_CONTROL_OFF = 0,
	B_CONTROL_ON = 1
};

enum alert_type {
	B_EMPTY_ALERT = 0,
	B_INFO_ALERT,
	B_IDEA_ALERT,
	B_WARNING_ALERT,
	B_STOP_ALERT
};

enum button_width {
	B_WIDTH_AS_USUAL = 0,
	B_WIDTH_FIXED,
	B_WIDTH_FROM_WIDEST,
	B_WIDTH_FROM_LABEL
};

#endif
