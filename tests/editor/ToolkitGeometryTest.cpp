// The on-screen half's arithmetic: which scale a display gets from GDK_SCALE
// and the X resources, how coordinates become pixels at whole and fractional
// scales, and how far a scroll view moves to show the view that took the
// focus.
#include "Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ToolkitGeometry, DisplayScaleFromGdkScaleElseXftDpiNeverBoth)
{
	const struct {
		const char* gdkScale;
		const char* resources;
		double expected;
	} cases[] = {
		{nullptr, nullptr, 1},
		{nullptr, "", 1},
		{nullptr, "Xft.dpi:\t96\n", 1},
		{nullptr, "Xft.dpi:\t192\n", 2},
		{nullptr, "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
		{nullptr, "Xft.dpi: 120", 1.25},
		// xrdb keeps the last of two.
		{nullptr, "Xft.dpi:\t96\nXft.dpi:\t192\n", 2},
		// Other names, and values that are no number, do not count.
		{nullptr, "Xft.dpiX:\t192\nXcursor.size:\t48\n", 1},
		{nullptr, "Xft.dpi:\tlarge\n", 1},
		{nullptr, "Xft.dpi:\t-192\n", 1},
		// GDK_SCALE wins, alone: a desktop at twice the size sets both.
		{"2", "Xft.dpi:\t192\n", 2},
		{"1", "Xft.dpi:\t192\n", 1},
		{"2", nullptr, 2},
		{"1.5", nullptr, 1.5},
		// An empty or unusable GDK_SCALE is as good as unset.
		{"", "Xft.dpi:\t192\n", 2},
		{"0", "Xft.dpi:\t192\n", 2},
		{"two", "Xft.dpi:\t192\n", 2},
		{"2x", nullptr, 1},
		// Kept to what a screen can show.
		{nullptr, "Xft.dpi:\t9600\n", 8},
		{nullptr, "Xft.dpi:\t12\n", 0.5},
	};
	for (const auto& c : cases) {
		EXPECT_DOUBLE_EQ(tw::display_scale(c.gdkScale, c.resources), c.expected)
			<< "GDK_SCALE " << (c.gdkScale ? c.gdkScale : "(unset)") << ", resources \""
			<< (c.resources ? c.resources : "(none)") << "\"";
	}
}

TEST(ToolkitGeometry, FramesBecomePixelsWithEachEdgeRounded)
{
	const struct {
		double scale;
		BRect frame;
		tw::PixelBox expected;
	} cases[] = {
		// Edges included: (0, 0, 800, 19) is 801 by 20 pixels.
		{1, BRect(0, 0, 800, 19), {0, 0, 801, 20}},
		{2, BRect(0, 0, 800, 19), {0, 0, 1602, 40}},
		{2, BRect(100, 20, 300, 40), {200, 40, 402, 42}},
		// 150 to 451.5, rounded to 452; 30 to 61.5, rounded to 62.
		{1.5, BRect(100, 20, 300, 40), {150, 30, 302, 32}},
		{1.25, BRect(1, 1, 2, 2), {1, 1, 3, 3}},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(tw::Scale(c.scale).Box(c.frame), c.expected)
			<< "scale " << c.scale << ", frame " << c.frame.left << "," << c.frame.top << ","
			<< c.frame.right << "," << c.frame.bottom;
	}
}

TEST(ToolkitGeometry, NeighboursShareEdgesAndCoordinatesComeBackWhole)
{
	for (double factor : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
		tw::Scale scale(factor);
		for (float left = 0; left < 1000; left += 7) {
			// Two views side by side leave no gap and do not overlap.
			tw::PixelBox first = scale.Box(BRect(left, 0, left + 19, 19));
			tw::PixelBox second = scale.Box(BRect(left + 20, 0, left + 39, 19));
			ASSERT_EQ(first.x + first.width, second.x) << "scale " << factor << " at " << left;
			// What the window manager reports in pixels maps back to the
			// coordinates the program set.
			ASSERT_EQ(scale.Coordinate(scale.Pixel(left)), left) << "scale " << factor;
			ASSERT_EQ(scale.Extent(scale.Span(left)), left) << "scale " << factor;
		}
	}
	EXPECT_EQ(tw::Scale(2).Size(12), 24);
	EXPECT_EQ(tw::Scale(1.5).Size(12), 18);
	EXPECT_EQ(tw::Scale(1.25).Size(9), 11);
}

TEST(ToolkitGeometry, FocusScrollsBySmallestWholeStepsWithinTheRange)
{
	const struct {
		const char* what;
		float value, min, max, top, bottom, visible;
		float expected;
	} cases[] = {
		// Rows of 20, two of them in view (visible + 1 = 41 coordinates).
		{"in view stays", 0, 0, 160, 20, 40, 40, 0},
		{"one row below", 0, 0, 160, 40, 60, 40, 20},
		{"three rows below", 0, 0, 160, 80, 100, 40, 60},
		{"one row above", 60, 0, 160, 40, 60, 40, 40},
		{"far above", 160, 0, 160, 0, 20, 40, 0},
		// From a value off the steps, whole steps all the same.
		{"above, off the steps", 50, 0, 160, 20, 40, 40, 10},
		{"below, off the steps", 10, 0, 160, 60, 80, 40, 50},
		// The range ends where the last row shows whole.
		{"clamped to the end", 0, 0, 70, 100, 120, 50, 70},
		{"clamped to the start", 30, 0, 160, 0, 20, 40, 0},
		{"nothing to scroll", 0, 0, 0, 100, 120, 50, 0},
		// Taller than the view: its top shows.
		{"taller than the view", 0, 0, 500, 40, 200, 100, 40},
	};
	for (const auto& c : cases) {
		EXPECT_FLOAT_EQ(tw::scroll_to_show(c.value, c.min, c.max, c.top, c.bottom, c.visible,
			20), c.expected) << c.what;
	}
}

} // namespace

namespace {

TEST(ToolkitGeometry, TheRoomIsTheWorkAreaOfTheWindowsMonitorLessItsFrame)
{
	using tw::PixelBox;
	// Two monitors side by side, a panel 24 high on top of the left one only:
	// the work area that the window manager gives spans both.
	const std::vector<PixelBox> monitors = {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
	const PixelBox workArea{0, 24, 3200, 1056};
	const tw::FrameEdges frame{1, 1, 20, 5};
	struct Case {
		const char* what;
		PixelBox window;
		PixelBox room;
	};
	const Case cases[] = {
		{"on the left monitor", {100, 100, 801, 1061}, {1, 44, 1278, 975}},
		{"mostly on the right one", {1200, 100, 801, 400}, {1281, 44, 1918, 1031}},
		// A monitor that has gone: the nearest one that is left.
		{"off every monitor, right", {5000, 300, 801, 200}, {1281, 44, 1918, 1031}},
		{"off every monitor, above", {100, -3000, 801, 200}, {1, 44, 1278, 975}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(tw::window_room(monitors, &workArea, c.window, frame), c.room) << c.what;
	// Without a work area, the monitor; without monitors, the window itself.
	EXPECT_EQ(tw::window_room(monitors, nullptr, {0, 0, 10, 10}, {}), monitors[0]);
	EXPECT_EQ(tw::window_room({}, &workArea, {7, 8, 9, 10}, frame), (PixelBox{7, 8, 9, 10}));
}

TEST(ToolkitGeometry, AWindowIsMovedAndCutAsLittleAsItTakesToFit)
{
	using tw::PixelBox;
	const PixelBox room{1, 44, 1278, 975};
	struct Case {
		const char* what;
		PixelBox window;
		PixelBox fitted;
	};
	const Case cases[] = {
		{"inside", {100, 100, 801, 400}, {100, 100, 801, 400}},
		{"too tall", {100, 100, 801, 1061}, {100, 44, 801, 975}},
		{"below the bottom", {100, 900, 801, 400}, {100, 619, 801, 400}},
		{"left of the left edge", {-500, 100, 801, 400}, {1, 100, 801, 400}},
		{"right of the right edge", {5000, 100, 801, 400}, {478, 100, 801, 400}},
		{"wider and taller", {0, 0, 2000, 2000}, {1, 44, 1278, 975}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(tw::fit_within(c.window, room), c.fitted) << c.what;
}

} // namespace
