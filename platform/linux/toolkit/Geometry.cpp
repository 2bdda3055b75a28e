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
	if (end == text)
		return 0;
	while (*end == ' ' || *end == '\t')
		end++;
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
			name.erase(0, name.find_first_not_of(" \t"));
			name.erase(name.find_last_not_of(" \t") + 1);
			if (name == "Xft.dpi") {
				std::string value = text.substr(colon + 1);
				value.erase(0, value.find_first_not_of(" \t"));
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
	if (scale == 0)
		return 1;
	return std::clamp(scale, kMinScale, kMaxScale);
}

int Scale::Pixel(float coordinate) const
{
	return static_cast<int>(std::lround(coordinate * fFactor));
}

PixelBox Scale::Box(BRect rect) const
{
	int left = Pixel(rect.left);
	int top = Pixel(rect.top);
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
		target = value - step * std::ceil((value - top) / step);
	} else if (bottom > value + visible) {
		target = value + step * std::ceil((bottom - value - visible) / step);
		// A view taller than the view shows is shown from its top.
		if (top < target)
			target = value + step * std::floor((top - value) / step);
	}
	return std::clamp(target, min, std::max(min, max));
}

} // namespace tw
