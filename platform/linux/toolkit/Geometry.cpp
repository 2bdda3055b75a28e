// The display's scale, coordinates to pixels and back, and the scroll that
// shows a view.
#include "Geometry.h"

#include <algorithm>
#include <cmath>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

const double kBaseDpi = 96;
const double kMinScale = 0.5;
const double kMaxScale = 8;

// A positive, finite number that is all of text (surrounding blanks aside),
// else 0.
double positive_number(const char* text)
{
	if (text == nullptr)
		return 0;
	char* end = nullptr;
	double value = strtod(text, &end);
	// strtod() leaves end at the start when it found no number.
	if (end == text)
		return 0;
	while (*end == ' ' || *end == '\t')
		end++;
	// Refuses trailing text such as "2x", and the "inf" and "nan" that strtod() accepts.
	if (*end != '\0' || !std::isfinite(value) || value <= 0)
		return 0;
	return value;
}

// The value of Xft.dpi in the resources' text ("name:\tvalue" lines); the
// last one counts, as for xrdb. 0 when there is none.
double xft_dpi(const char* resources)
{
	if (resources == nullptr)
		return 0;
	double dpi = 0;
	const char* line = resources;
	while (*line != '\0') {
		const char* end = strchr(line, '\n');
		std::string text(line, end != nullptr ? end - line : strlen(line));
		size_t colon = text.find(':');
		if (colon != std::string::npos) {
			std::string name = text.substr(0, colon);
			// On an all-blank name the search gives npos, which erases everything; the next line
			// then has nothing to do.
			name.erase(0, name.find_first_not_of(" \t"));
			name.erase(name.find_last_not_of(" \t") + 1);
			if (name == "Xft.dpi") {
				std::string value = text.substr(colon + 1);
				value.erase(0, value.find_first_not_of(" \t"));
				// Assigned on each match, so a later entry replaces an earlier one even if its own
				// value is malformed and gives 0.
				dpi = positive_number(value.c_str());
			}
		}
		if (end == nullptr)
			break;
		line = end + 1;
	}
	return dpi;
}

} // namespace

namespace tw {

double display_scale(const char* gdkScale, const char* resources)
{
	double scale = positive_number(gdkScale);
	if (scale == 0)
		scale = xft_dpi(resources) / kBaseDpi;
	// Checked before the clamp, which would turn "no setting" into 0.5. An Xft.dpi of 144 gives
	// 1.5.
	if (scale == 0)
		return 1;
	return std::clamp(scale, kMinScale, kMaxScale);
}

int Scale::Pixel(float coordinate) const
{
	// Halves round away from zero: at scale 1.5, coordinate 3 is 4.5 and becomes pixel 5.
	return static_cast<int>(std::lround(coordinate * fFactor));
}

PixelBox Scale::Box(BRect rect) const
{
	int left = Pixel(rect.left);
	int top = Pixel(rect.top);
	// The size is the difference of two rounded edges, not a rounded size. At scale 1.5 the
	// one-coordinate cells at 0 and 1 get 2 pixels and 1 pixel, and meet at pixel 2.
	return PixelBox{left, top, Pixel(rect.right + 1) - left, Pixel(rect.bottom + 1) - top};
}

int Scale::Span(float extent) const
{
	return Pixel(extent + 1);
}

float Scale::Coordinate(int pixel) const
{
	return static_cast<float>(std::round(pixel / fFactor));
}

float Scale::Extent(int pixels) const
{
	// The inverse of Span(): at scale 1.5, extent 99 is 150 pixels, and 150 pixels give 100 - 1 =
	// 99.
	return Coordinate(pixels) - 1;
}

int Scale::Size(float size) const
{
	return std::max(1, Pixel(size));
}

float scroll_to_show(float value, float min, float max, float top, float bottom,
	float visible, float step)
{
	float target = value;
	if (step <= 0)
		step = 1;
	if (top < value) {
		// Rounded up so that the top is not cut off: from 100 to a top of 85 in steps of 10 is two
		// steps, to 80.
		target = value - step * std::ceil((value - top) / step);
	} else if (bottom > value + visible) {
		target = value + step * std::ceil((bottom - value - visible) / step);
		// A view taller than the view shows is shown from its top.
		if (top < target)
			target = value + step * std::floor((top - value) / step);
	}
	// The inner max keeps the bounds in order, as std::clamp requires, when max is below min.
	return std::clamp(target, min, std::max(min, max));
}

} // namespace tw

namespace tw {

namespace {

long long overlap(const PixelBox& a, const PixelBox& b)
{
	long long width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
	long long height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
	// Both sides are tested first, since two negative ones would multiply to a positive area.
	return width > 0 && height > 0 ? width * height : 0;
}

// How far box's centre is from the nearest point of monitor, squared.
long long distance(const PixelBox& box, const PixelBox& monitor)
{
	long long x = box.x + box.width / 2;
	long long y = box.y + box.height / 2;
	long long dx = x < monitor.x ? monitor.x - x
		: (x >= monitor.x + monitor.width ? x - (monitor.x + monitor.width - 1) : 0);
	long long dy = y < monitor.y ? monitor.y - y
		: (y >= monitor.y + monitor.height ? y - (monitor.y + monitor.height - 1) : 0);
	return dx * dx + dy * dy;
}

} // namespace

PixelBox window_room(const std::vector<PixelBox>& monitors, const PixelBox* workArea,
	PixelBox window, FrameEdges frame)
{
	if (monitors.empty())
		return window;
	// The whole window, frame included, decides where it is.
	PixelBox outer{window.x - frame.left, window.y - frame.top,
		window.width + frame.left + frame.right, window.height + frame.top + frame.bottom};
	size_t best = 0;
	// Starts below 0 so that the first monitor is taken even without overlap; on a tie the earlier
	// monitor stays.
	long long bestOverlap = -1;
	for (size_t i = 0; i < monitors.size(); i++) {
		long long shared = overlap(outer, monitors[i]);
		if (shared > bestOverlap) {
			bestOverlap = shared;
			best = i;
		}
	}
	if (bestOverlap == 0) {
		for (size_t i = 0; i < monitors.size(); i++) {
			if (distance(outer, monitors[i]) < distance(outer, monitors[best]))
				best = i;
		}
	}
	PixelBox area = monitors[best];
	// A work area that misses this monitor is ignored, as the cut would have a negative size.
	if (workArea != nullptr && overlap(area, *workArea) > 0) {
		int left = std::max(area.x, workArea->x);
		int top = std::max(area.y, workArea->y);
		int right = std::min(area.x + area.width, workArea->x + workArea->width);
		int bottom = std::min(area.y + area.height, workArea->y + workArea->height);
		area = PixelBox{left, top, right - left, bottom - top};
	}
	// Taking off the frame turns the area into room for the content; at least one pixel remains,
	// however thick the frame.
	return PixelBox{area.x + frame.left, area.y + frame.top,
		std::max(1, area.width - frame.left - frame.right),
		std::max(1, area.height - frame.top - frame.bottom)};
}

PixelBox fit_within(PixelBox window, PixelBox room)
{
	PixelBox fitted = window;
	fitted.width = std::min(window.width, room.width);
	fitted.height = std::min(window.height, room.height);
	// The size is cut first, so the upper bound cannot fall below the lower. In a room from 0 to
	// 1000, a window 300 wide at 900 moves to 700.
	fitted.x = std::clamp(window.x, room.x, room.x + room.width - fitted.width);
	fitted.y = std::clamp(window.y, room.y, room.y + room.height - fitted.height);
	return fitted;
}

} // namespace tw
