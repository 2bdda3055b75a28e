// One peer class per view class: the widget it makes, what it copies from the
// view, and the keys it answers. Peers hold no state of their own: what the
// user types or ticks goes into the view at once, so the views can be read
// even after the display has gone.
#include "Peers.h"

#include "Button.h"
#include "CheckBox.h"
#include "Display.h"
#include "ScrollBar.h"
#include "ScrollView.h"
#include "StringView.h"
#include "TextControl.h"
#include "View.h"
#include "ViewPeer.h"
#include "WindowShell.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>
#include <string.h>

namespace tw {

namespace {

Fl_Color fl_color_of(rgb_color color)
{
	return fl_rgb_color(color.red, color.green, color.blue);
}

BView* view_of(Fl_Widget* widget)
{
	return static_cast<BView*>(widget->user_data());
}

bool is_return(int key)
{
	return (key == FL_Enter || key == FL_KP_Enter)
		&& (Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)) == 0;
}

// A widget that takes the focus tells its window, which scrolls it into view.
int focus_taken(Fl_Widget* widget, int handled)
{
	if (handled != 0) {
		BView* view = view_of(widget);
		WindowShell* shell = WindowShell::Current();
		if (view != nullptr && shell != nullptr)
			shell->FocusTaken(view);
	}
	return handled;
}

// A plain view: a box of its colour that clips its children and only takes
// mouse events inside itself, so that children scrolled out of sight can be
// neither seen nor clicked.
class Panel : public Fl_Group {
public:
	explicit Panel(int inset) : Fl_Group(0, 0, 1, 1), fInset(inset)
	{
		end();
		resizable(nullptr);
		box(inset > 0 ? FL_THIN_DOWN_BOX : FL_FLAT_BOX);
	}

	void draw() override
	{
		fl_push_clip(x(), y(), w(), h());
		draw_box();
		fl_push_clip(x() + fInset, y() + fInset, w() - 2 * fInset, h() - 2 * fInset);
		for (int i = 0; i < children(); i++)
			draw_child(*child(i));
		fl_pop_clip();
		fl_pop_clip();
	}

	int handle(int event) override
	{
		switch (event) {
			case FL_PUSH:
			case FL_ENTER:
			case FL_MOVE:
			case FL_MOUSEWHEEL:
			case FL_DND_ENTER:
			case FL_DND_DRAG:
				if (!Fl::event_inside(x() + fInset, y() + fInset, w() - 2 * fInset,
						h() - 2 * fInset))
					return 0;
				break;
			default:
				break;
		}
		if (Fl_Group::handle(event) != 0)
			return 1;
		if (event == FL_MOUSEWHEEL)
			return ScrollByWheel();
		return 0;
	}

private:
	// The wheel over a view scrolls it with its own bar, three small steps a
	// notch.
	int ScrollByWheel()
	{
		BView* view = view_of(this);
		BScrollBar* bar = view != nullptr ? view->ScrollBar(B_VERTICAL) : nullptr;
		if (bar == nullptr || Fl::event_dy() == 0)
			return 0;
		float smallStep;
		bar->GetSteps(&smallStep, nullptr);
		bar->SetValue(bar->Value() + 3 * smallStep * Fl::event_dy());
		if (WindowShell* shell = WindowShell::Current())
			shell->Sync();
		return 1;
	}

	int fInset;
};

// A control on which Return is no command: it neither sends anything nor
// moves the focus.
template <class Widget>
class IgnoringReturn : public Widget {
public:
	IgnoringReturn() : Widget(0, 0, 1, 1) {}

	int handle(int event) override
	{
		if (event == FL_KEYBOARD && Fl::focus() == this && is_return(Fl::event_key()))
			return 1;
		int handled = Widget::handle(event);
		return event == FL_FOCUS ? focus_taken(this, handled) : handled;
	}
};

// A text field, and a check box, which Space toggles.
using Field = IgnoringReturn<Fl_Input>;
using CheckBox = IgnoringReturn<Fl_Check_Button>;

void text_changed(Fl_Widget* widget, void*)
{
	if (auto* control = static_cast<BTextControl*>(view_of(widget)))
		control->SetText(static_cast<Fl_Input*>(widget)->value());
}

void check_toggled(Fl_Widget* widget, void*)
{
	auto* box = static_cast<BCheckBox*>(view_of(widget));
	if (box == nullptr)
		return;
	box->SetValue(static_cast<Fl_Check_Button*>(widget)->value() ? B_CONTROL_ON : B_CONTROL_OFF);
	box->Invoke();
}

void button_pressed(Fl_Widget* widget, void*)
{
	if (auto* button = static_cast<BButton*>(view_of(widget)))
		button->Invoke();
}

void scroll_moved(Fl_Widget* widget, void*)
{
	auto* bar = static_cast<BScrollBar*>(view_of(widget));
	if (bar == nullptr)
		return;
	bar->SetValue(static_cast<float>(static_cast<Fl_Scrollbar*>(widget)->value()));
	if (WindowShell* shell = WindowShell::Current())
		shell->Sync();
}

// What every control shows: its label, and whether it is enabled.
void sync_control(BControl* control, Fl_Widget* widget)
{
	if (strcmp(widget->label() ? widget->label() : "", control->Label()) != 0)
		widget->copy_label(control->Label());
	if (control->IsEnabled())
		widget->activate();
	else
		widget->deactivate();
}

Fl_Widget* make_text(BView*, const Scale& scale)
{
	auto* input = new Field();
	input->when(FL_WHEN_CHANGED);
	input->callback(text_changed);
	input->textsize(scale.Size(kFontSize));
	// The label sits in front of the field, left of the divider.
	input->align(FL_ALIGN_LEFT);
	return input;
}

void sync_text(BView* view, Fl_Widget* widget, const Scale&)
{
	auto* text = static_cast<BTextControl*>(view);
	auto* input = static_cast<Fl_Input*>(widget);
	if (strcmp(input->value(), text->Text()) != 0)
		input->value(text->Text());
	sync_control(text, widget);
}

BRect text_area(BView* view)
{
	BRect area = view->Frame();
	area.left += static_cast<BTextControl*>(view)->Divider();
	return area;
}

Fl_Widget* make_check(BView*, const Scale&)
{
	auto* check = new CheckBox();
	check->callback(check_toggled);
	return check;
}

void sync_check(BView* view, Fl_Widget* widget, const Scale&)
{
	auto* box = static_cast<BCheckBox*>(view);
	static_cast<Fl_Check_Button*>(widget)->value(box->Value() != B_CONTROL_OFF);
	sync_control(box, widget);
}

// A view's push button, which tells its window when it takes the focus.
class ViewButton : public PushButton {
public:
	ViewButton() : PushButton(0, 0, 1, 1) {}

	int handle(int event) override
	{
		int handled = PushButton::handle(event);
		return event == FL_FOCUS ? focus_taken(this, handled) : handled;
	}
};

Fl_Widget* make_button(BView*, const Scale&)
{
	auto* push = new ViewButton();
	push->callback(button_pressed);
	return push;
}

void sync_button(BView* view, Fl_Widget* widget, const Scale& scale)
{
	sync_control(static_cast<BButton*>(view), widget);
	fit_label(widget, scale);
}

Fl_Widget* make_scroll_bar(BView* view, const Scale&)
{
	auto* scroll = new Fl_Scrollbar(0, 0, 1, 1);
	scroll->type(static_cast<BScrollBar*>(view)->Orientation() == B_VERTICAL ? FL_VERTICAL
		: FL_HORIZONTAL);
	scroll->callback(scroll_moved);
	return scroll;
}

void sync_scroll_bar(BView* view, Fl_Widget* widget, const Scale&)
{
	auto* bar = static_cast<BScrollBar*>(view);
	auto* scroll = static_cast<Fl_Scrollbar*>(widget);
	float min, max, smallStep;
	bar->GetRange(&min, &max);
	bar->GetSteps(&smallStep, nullptr);
	// The bar's values stay the program's coordinates; only its size is in
	// pixels.
	scroll->bounds(min, max);
	scroll->slider_size(bar->Proportion());
	scroll->linesize(std::max(1, static_cast<int>(smallStep + 0.5f)));
	scroll->value(bar->Value());
}

Fl_Widget* make_string(BView*, const Scale&)
{
	auto* label = new Fl_Box(0, 0, 1, 1);
	label->box(FL_NO_BOX);
	label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
	return label;
}

// A text too wide for its view loses characters from its middle, where a
// path keeps least of what tells it apart, for an ellipsis; UTF-8 sequences
// stay whole.
std::string fitted_text(const char* text, Fl_Widget* widget)
{
	std::string fitted(text);
	fl_font(widget->labelfont(), widget->labelsize());
	if (fl_width(text) <= widget->w())
		return fitted;
	static const char kEllipsis[] = "\xE2\x80\xA6";
	auto is_start = [](unsigned char byte) { return (byte & 0xC0) != 0x80; };
	std::string whole(text);
	size_t head = whole.size() / 2;
	size_t tail = head;
	while (head > 0) {
		// One character less on each side in turn.
		do {
			head--;
		} while (head > 0 && !is_start(static_cast<unsigned char>(whole[head])));
		if (tail < whole.size()) {
			do {
				tail++;
			} while (tail < whole.size() && !is_start(static_cast<unsigned char>(whole[tail])));
		}
		fitted = whole.substr(0, head) + kEllipsis + whole.substr(tail);
		if (fl_width(fitted.c_str()) <= widget->w())
			break;
	}
	return fitted;
}

void sync_string(BView* view, Fl_Widget* widget, const Scale&)
{
	std::string text = fitted_text(static_cast<BStringView*>(view)->Text(), widget);
	if (strcmp(widget->label() ? widget->label() : "", text.c_str()) != 0)
		widget->copy_label(text.c_str());
}

Fl_Widget* make_scroll_view(BView* view, const Scale& scale)
{
	return new Panel(scale.Pixel(static_cast<BScrollView*>(view)->BorderWidth()));
}

void sync_nothing(BView*, Fl_Widget*, const Scale&)
{
}

Fl_Widget* make_panel(BView*, const Scale&)
{
	return new Panel(0);
}

void sync_panel(BView* view, Fl_Widget* widget, const Scale&)
{
	widget->color(fl_color_of(view->ViewColor()));
}

template <class ViewClass>
bool is(BView* view)
{
	return dynamic_cast<ViewClass*>(view) != nullptr;
}

// Most derived classes first: the first entry that matches is the view's.
const PeerClass kPeerClasses[] = {
	{is<BTextControl>, make_text, sync_text, text_area},
	{is<BCheckBox>, make_check, sync_check, nullptr},
	{is<BButton>, make_button, sync_button, nullptr},
	{is<BScrollBar>, make_scroll_bar, sync_scroll_bar, nullptr},
	{is<BStringView>, make_string, sync_string, nullptr},
	{is<BScrollView>, make_scroll_view, sync_nothing, nullptr},
	{is<BView>, make_panel, sync_panel, nullptr},
};

} // namespace

int PushButton::handle(int event)
{
	if (event == FL_KEYBOARD && Fl::focus() == this && is_return(Fl::event_key())) {
		do_callback();
		return 1;
	}
	return Fl_Button::handle(event);
}

const PeerClass& peer_class(BView* view)
{
	for (const PeerClass& kind : kPeerClasses) {
		if (kind.matches(view))
			return kind;
	}
	return kPeerClasses[std::size(kPeerClasses) - 1];
}

ViewPeer* make_peer(BView* view, const Scale& scale)
{
	const PeerClass& kind = peer_class(view);
	Fl_Group::current(nullptr);
	Fl_Widget* widget = kind.make(view, scale);
	widget->labelsize(scale.Size(kFontSize));
	widget->user_data(view);
	auto* peer = new ViewPeer{widget, &kind};
	ViewAccess::SetPeer(view, peer);
	return peer;
}

void forget_peers(BView* view)
{
	if (ViewPeer* peer = ViewAccess::PeerOf(view)) {
		peer->widget->user_data(nullptr);
		delete peer;
		ViewAccess::SetPeer(view, nullptr);
	}
	for (int32 i = 0; i < view->CountChildren(); i++)
		forget_peers(view->ChildAt(i));
}

void drop_view_peers(BView* view)
{
	ViewPeer* peer = ViewAccess::PeerOf(view);
	if (peer == nullptr)
		return;
	Fl_Widget* widget = peer->widget;
	forget_peers(view);
	if (display_lost())
		return;
	if (Fl_Group* parent = widget->parent())
		parent->remove(widget);
	Fl::delete_widget(widget);
}

void fit_label(Fl_Widget* widget, const Scale& scale)
{
	const int margin = scale.Size(12);
	const int smallest = scale.Size(9);
	int size = scale.Size(kFontSize);
	if (widget->label() != nullptr) {
		while (size > smallest) {
			fl_font(widget->labelfont(), size);
			if (fl_width(widget->label()) + margin <= widget->w())
				break;
			size--;
		}
	}
	widget->labelsize(size);
}

} // namespace tw
