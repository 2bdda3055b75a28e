// The alert's box, laid out in the program's sizes times the display's scale.
#include "AlertBox.h"

#include "Alert.h"
#include "Peers.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <errno.h>
#include <vector>

namespace tw {

namespace {

const char* mark_text(alert_type type)
{
	switch (type) {
		// Both kinds share this mark; the label's colour in the constructor tells them apart, red
		// for stop and blue for warning.
		case B_WARNING_ALERT:
		case B_STOP_ALERT:
			return "!";
		case B_IDEA_ALERT:
			return "?";
		// B_EMPTY_ALERT would land here too, but the constructor asks for a mark only when icon is
		// above 0.
		default:
			return "i";
	}
}

} // namespace

AlertBox::AlertBox(const BAlert& alert, PixelBox over, const Scale& scale)
	: Fl_Window(0, 0, 100, 100, alert.Title())
{
	// An Fl_Window makes itself the current group when built; ending that leaves the add() calls
	// below to put the children in.
	end();
	Fl_Group::current(nullptr);
	const int fontSize = scale.Size(kFontSize);
	// fl_measure() and fl_width() use the current font, so it is set before the measuring.
	fl_font(FL_HELVETICA, fontSize);
	int textWidth = 0;
	int textHeight = 0;
	fl_measure(alert.Text(), textWidth, textHeight, 0);
	const int margin = scale.Size(12);
	const int gap = scale.Size(8);
	const int icon = alert.Type() == B_EMPTY_ALERT ? 0 : scale.Size(40);
	const int buttonHeight = scale.Size(24);
	int buttonsWidth = 0;
	std::vector<int> widths;
	for (int32 i = 0; i < alert.CountButtons(); i++) {
		int width = std::max(scale.Size(75),
			static_cast<int>(fl_width(alert.ButtonLabel(i))) + scale.Size(20));
		widths.push_back(width);
		buttonsWidth += width + (i > 0 ? gap : 0);
	}
	int textLeft = margin + (icon > 0 ? icon + margin : 0);
	// At scale 1 with a mark, textLeft is 12 + 40 + 12 = 64; text 200 pixels wide needs 276, which
	// the next line raises to 300.
	int width = std::max(textLeft + textWidth + margin, buttonsWidth + 2 * margin);
	width = std::max(width, scale.Size(300));
	int textBottom = margin + std::max(textHeight, icon);
	int height = textBottom + margin + buttonHeight + margin;

	if (icon > 0) {
		auto* mark = new Fl_Box(margin, margin, icon, icon, mark_text(alert.Type()));
		mark->box(FL_THIN_UP_BOX);
		mark->color(FL_WHITE);
		mark->labelfont(FL_TIMES_BOLD);
		mark->labelsize(scale.Size(28));
		mark->labelcolor(alert.Type() == B_STOP_ALERT ? FL_RED : FL_BLUE);
		add(mark);
	}
	auto* text = new Fl_Box(textLeft, margin, width - textLeft - margin, textHeight);
	text->copy_label(alert.Text());
	text->labelsize(fontSize);
	text->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
	add(text);

	int x = width - margin - buttonsWidth;
	for (int32 i = 0; i < alert.CountButtons(); i++) {
		auto* button = new PushButton(x, textBottom + margin, widths[i], buttonHeight);
		button->copy_label(alert.ButtonLabel(i));
		button->labelsize(fontSize);
		button->callback(Pressed, static_cast<long>(i));
		add(button);
		// Overwritten on each pass, so the last button stays; without buttons it remains null,
		// which ShowFocused() checks.
		fDefault = button;
		x += widths[i] + gap;
	}
	fLast = alert.CountButtons() - 1;
	callback(Closed, this);
	size(width, height);
	// A third of the spare height goes above: a box 150 high over 600 starts 150 down.
	position(over.x + (over.width - width) / 2,
		over.y + std::max(0, (over.height - height) / 3));
	set_modal();
	xclass(program_invocation_short_name);
}

void AlertBox::ShowFocused()
{
	show();
	if (fDefault != nullptr)
		fDefault->take_focus();
}

void AlertBox::Pressed(Fl_Widget* widget, long index)
{
	auto* box = static_cast<AlertBox*>(widget->window());
	box->fResult = static_cast<int32>(index);
	box->hide();
}

void AlertBox::Closed(Fl_Widget*, void* data)
{
	// The box comes as data because a top-level window has no window() of its own to ask, unlike
	// the buttons in Pressed().
	auto* box = static_cast<AlertBox*>(data);
	box->fResult = box->fLast;
	box->hide();
}

} // namespace tw
