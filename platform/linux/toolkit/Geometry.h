// The arithmetic of the on-screen half that needs no display: the display's
// scale, the mapping of the program's coordinates to pixels, and how far a
// scroll view moves to show a view that took the focus. Kept apart from FLTK
// and X so that the editor's tests can check it.
#ifndef TW_TOOLKIT_GEOMETRY_H
#define TW_TOOLKIT_GEOMETRY_H

#include "Rect.h"

#include <vector>

namespace tw {

// How many pixels one of the program's coordinates takes: GDK_SCALE when it
// is set to a positive number, else Xft.dpi from the X resources (the text
// of the root window's RESOURCE_MANAGER) divided by 96, else 1. The two are
// never multiplied: a desktop at twice the size sets both. Either may be
// null. The result lies between 0.5 and 8.
double display_scale(const char* gdkScale, const char* resources);

// A widget's place in pixels, relative to its window.
struct PixelBox {
	int x;
	int y;
	int width;
	int height;

	bool operator==(const PixelBox&) const = default;
};

// The program's coordinates on a display of some scale. Each edge is rounded
// to the nearest pixel on its own, so neighbours that share an edge in
// coordinates share it in pixels too, at any scale.
class Scale {
public:
	explicit Scale(double factor = 1) : fFactor(factor) {}

	double Factor() const { return fFactor; }
	// The pixel where a coordinate starts.
	int Pixel(float coordinate) const;
	// The pixels of a rectangle whose edges are included, as a frame is:
	// from its left edge up to where the coordinate after its right edge
	// starts.
	PixelBox Box(BRect rect) const;
	// The pixels of a span of extent + 1 coordinates starting at 0, as for a
	// window's content of that width or height.
	int Span(float extent) const;
	// Back from pixels: the nearest coordinate, and the extent (right - left)
	// of a span of that many pixels.
	float Coordinate(int pixel) const;
	float Extent(int pixels) const;
	// A font or line size.
	int Size(float size) const;

private:
	double fFactor;
};

// Where a vertical scroll bar goes so that a view spanning top to bottom
// (included) of the target shows whole, when visible + 1 coordinates of the
// target show from value on: the smallest move, in whole steps, kept within
// min and max. A view taller than what shows is shown from its top.
float scroll_to_show(float value, float min, float max, float top, float bottom,
	float visible, float step);

// What a window manager's frame adds around a window's content, in pixels
// (_NET_FRAME_EXTENTS).
struct FrameEdges {
	int left = 0;
	int right = 0;
	int top = 0;
	int bottom = 0;
};

// Where a window's content may be, in pixels, so that the whole window,
// frame included, is within the work area of one monitor: the monitor that
// shows most of the window, or the one nearest to it when it is on none (a
// monitor that has gone), or the first. The work area (_NET_WORKAREA, which
// spans all monitors, so it is cut to the monitor) and its edges' frame come
// off. Null workArea: the whole monitor. An empty monitor list: the window's
// own box.
PixelBox window_room(const std::vector<PixelBox>& monitors, const PixelBox* workArea,
	PixelBox window, FrameEdges frame);

// The window's content box moved as little as needed to lie within room,
// and made no larger than room; one larger than room keeps room's top left.
PixelBox fit_within(PixelBox window, PixelBox room);

} // namespace tw

#endif
