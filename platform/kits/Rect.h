// Points and rectangles in the interface's float coordinates. A rectangle
// includes its right and bottom edges: (0, 0, 800, 19) is 801 by 20 pixels.
#ifndef TW_RECT_H
#define TW_RECT_H

// Plain float value types whose edges are stored as given, neither sorted nor rounded, and
// compared exactly.
class BPoint {
public:
	float x = 0;
	float y = 0;

	BPoint() = default;
	BPoint(float x, float y) : x(x), y(y) {}
	bool operator==(const BPoint& other) const { return x == other.x && y == other.y; }
};

class BRect {
public:
	float left = 0;
	float top = 0;
	// Right and bottom start below left and top, so a default rectangle fails IsValid() until it
	// is set.
	float right = -1;
	float bottom = -1;

	BRect() = default;
	BRect(float left, float top, float right, float bottom)
		: left(left), top(top), right(right), bottom(bottom) {}

	// The distance between edges, one less than the pixels covered; a default rectangle gives -1.
	float Width() const { return right - left; }
	float Height() const { return bottom - top; }
	BPoint LeftTop() const { return BPoint(left, top); }
	// Equal edges still pass, since they cover one pixel.
	bool IsValid() const { return left <= right && top <= bottom; }

	void OffsetBy(float dx, float dy) { left += dx; right += dx; top += dy; bottom += dy; }
	// Shifts by the difference, keeping the size: (10, 10, 30, 20) moved to (0, 0) becomes (0, 0,
	// 20, 10).
	void OffsetTo(float x, float y) { OffsetBy(x - left, y - top); }

	bool operator==(const BRect& other) const
	{
		return left == other.left && top == other.top && right == other.right
			&& bottom == other.bottom;
	}
	bool operator!=(const BRect& other) const { return !(*this == other); }
};

#endif
