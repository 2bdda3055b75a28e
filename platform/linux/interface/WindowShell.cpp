// The on-screen half of windows: the window's thread, which runs FLTK, and
// the widgets that mirror the views. Built as the toolkit module
// (Toolkit.h), which the program loads when it shows its first window.
//
// Only the window's thread touches FLTK or X. It runs FLTK's loop with the
// window's message queue added by Fl::add_fd, so the controls' messages and
// the messages other threads post are handled there, one at a time. After
// every message, every widget callback and every change of the window's size,
// the whole view tree is mirrored into the widgets; the tree is small, so the
// copy costs nothing next to drawing. Peers hold no state of their own: what
// the user types or ticks is copied into the views at once, so the views can
// be read even after the display has gone.
//
// Measured pitfalls of FLTK 1.3 that shape this file: FLTK's own display
// opening exits when there is no display, so Show checks with XOpenDisplay and
// hands that one connection to FLTK; Fl::lock and Fl::awake leak a pipe into
// child processes, so the queue's eventfd is what wakes the loop; Escape would
// close the window, so only the close button does; the window is deleted and
// the display flushed before the thread ends, or a dead window stays on
// screen; and Xlib exits the process when the X server goes away, so its I/O
// error handlers turn that into closing the window instead.
#include "Alert.h"
#include "Button.h"
#include "CheckBox.h"
#include "Message.h"
#include "ScrollBar.h"
#include "ScrollView.h"
#include "StringView.h"
#include "TextControl.h"
#include "Toolkit.h"
#include "View.h"
#include "ViewPeer.h"
#include "Window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <errno.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const Fl_Fontsize kFontSize = 12;

// The process's one X connection, opened by the first Show.
Display* gDisplay = nullptr;
// Set once Xlib has reported the connection broken; from then on nothing may
// touch FLTK or X again.
bool gDisplayLost = false;

int round_coordinate(float value)
{
	return static_cast<int>(std::lround(value));
}

Fl_Color fl_color_of(rgb_color color)
{
	return fl_rgb_color(color.red, color.green, color.blue);
}

} // namespace

namespace tw {

struct ViewPeer {
	Fl_Widget* widget;
};

// The window's thread and its FLTK window.
class WindowShell {
public:
	explicit WindowShell(BWindow* window) : fWindow(window) {}

	void Run();
	// Copies the window's state and its views into the widgets.
	void Sync();
	void Close() { fClosing = true; }
	bool IsClosing() const { return fClosing; }
	thread_id Thread() const { return fWindow->Thread(); }
	BWindow* Window() const { return fWindow; }

	// The user or the window manager gave the window this geometry.
	void UserGeometry(int x, int y, int width, int height);
	// The close button.
	void CloseRequested();
	// Xlib found the connection broken.
	void DisplayLost();
	// Runs a modal box for alert on this thread; the button's index.
	int32 RunAlert(const BAlert& alert);

	static WindowShell* Current() { return sCurrent; }

private:
	void SyncView(BView* view, Fl_Group* parent, int index, float originX, float originY);
	Fl_Widget* MakeWidget(BView* view);
	static void FitLabel(Fl_Widget* widget);
	void DispatchQueue();
	static void QueueReady(FL_SOCKET fd, void* data);

	BWindow* fWindow;
	Fl_Double_Window* fFlWindow = nullptr;
	// True while Sync itself resizes the FLTK window, whose resize() must
	// then not be taken for the user's.
	bool fSyncing = false;
	bool fClosing = false;
	int fQueueFd = -1;
	bool fQueueWatched = false;

	static WindowShell* sCurrent;
};

WindowShell* WindowShell::sCurrent = nullptr;

namespace {

// A plain view: a box of its colour that clips its children and only takes
// mouse events inside itself, so that children scrolled out of sight can be
// neither seen nor clicked.
class Panel : public Fl_Group {
public:
	Panel(int inset) : Fl_Group(0, 0, 1, 1), fInset(inset)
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
		BView* view = static_cast<BView*>(user_data());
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

class ShellWindow : public Fl_Double_Window {
public:
	ShellWindow(WindowShell* shell, bool* syncing, int x, int y, int w, int h,
		const char* title)
		: Fl_Double_Window(x, y, w, h, title), fShell(shell), fSyncing(syncing)
	{
		end();
		// FLTK fixes the size of a window without a resizable widget; the
		// size limits are set with size_range instead.
		resizable(this);
	}

	void resize(int x, int y, int w, int h) override
	{
		Fl_Double_Window::resize(x, y, w, h);
		if (!*fSyncing)
			fShell->UserGeometry(x, y, w, h);
	}

	int handle(int event) override
	{
		// Escape is no way to close this window: only the close button is.
		if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape)
			return 1;
		return Fl_Double_Window::handle(event);
	}

private:
	WindowShell* fShell;
	bool* fSyncing;
};

void close_clicked(Fl_Widget*, void* data)
{
	if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
		return;
	static_cast<WindowShell*>(data)->CloseRequested();
}

void text_changed(Fl_Widget* widget, void* data)
{
	if (BTextControl* control = static_cast<BTextControl*>(data))
		control->SetText(static_cast<Fl_Input*>(widget)->value());
}

void check_toggled(Fl_Widget* widget, void* data)
{
	BCheckBox* box = static_cast<BCheckBox*>(data);
	if (box == nullptr)
		return;
	box->SetValue(static_cast<Fl_Check_Button*>(widget)->value() ? B_CONTROL_ON : B_CONTROL_OFF);
	box->Invoke();
}

void button_pressed(Fl_Widget*, void* data)
{
	if (BButton* button = static_cast<BButton*>(data))
		button->Invoke();
}

void scroll_moved(Fl_Widget* widget, void* data)
{
	BScrollBar* bar = static_cast<BScrollBar*>(data);
	if (bar == nullptr)
		return;
	bar->SetValue(static_cast<float>(static_cast<Fl_Scrollbar*>(widget)->value()));
	if (WindowShell* shell = WindowShell::Current())
		shell->Sync();
}

void forget_peers(BView* view)
{
	if (ViewPeer* peer = view->Peer()) {
		peer->widget->user_data(nullptr);
		delete peer;
		view->SetPeer(nullptr);
	}
	for (int32 i = 0; i < view->CountChildren(); i++)
		forget_peers(view->ChildAt(i));
}

int io_error(Display*)
{
	fprintf(stderr, "%s: lost the connection to the X server\n", program_invocation_short_name);
	return 0;
}

void io_error_exit(Display*, void*)
{
	// Returning here instead of exiting leaves the connection dead but the
	// process running, so the window can close the way its close button
	// would have, and the application can end in order.
	gDisplayLost = true;
	if (WindowShell* shell = WindowShell::Current())
		shell->DisplayLost();
}

} // namespace

namespace {

void drop_shell_peers(BView* view)
{
	ViewPeer* peer = view->Peer();
	if (peer == nullptr)
		return;
	Fl_Widget* widget = peer->widget;
	forget_peers(view);
	if (gDisplayLost)
		return;
	if (Fl_Group* parent = widget->parent())
		parent->remove(widget);
	Fl::delete_widget(widget);
}

} // namespace

void WindowShell::Run()
{
	sCurrent = this;
	fl_open_display(gDisplay);
	// FLTK installs handlers that exit; these replace them.
	XSetIOErrorHandler(io_error);
	XSetIOErrorExitHandler(gDisplay, io_error_exit, nullptr);

	Fl::scheme("gtk+");
	Fl::background(216, 216, 216);
	FL_NORMAL_SIZE = kFontSize;

	BRect frame = fWindow->Frame();
	Fl_Group::current(nullptr);
	fFlWindow = new ShellWindow(this, &fSyncing, round_coordinate(frame.left),
		round_coordinate(frame.top), round_coordinate(frame.Width()) + 1,
		round_coordinate(frame.Height()) + 1, fWindow->Title());
	fFlWindow->xclass(program_invocation_short_name);
	fFlWindow->callback(close_clicked, this);
	Sync();
	fFlWindow->show();

	fQueueFd = fWindow->QueueDescriptor();
	Fl::add_fd(fQueueFd, FL_READ, QueueReady, this);
	fQueueWatched = true;
	while (!fClosing && !gDisplayLost)
		Fl::wait();
	if (fQueueWatched)
		Fl::remove_fd(fQueueFd, FL_READ);

	if (!gDisplayLost) {
		forget_peers(fWindow->fTopView);
		fFlWindow->hide();
		delete fFlWindow;
		Fl::flush();
		XSync(gDisplay, False);
	} else {
		// The widgets are left as they are: freeing them would talk to a
		// server that is gone.
		forget_peers(fWindow->fTopView);
	}
	fFlWindow = nullptr;
	sCurrent = nullptr;
	fWindow->fShell = nullptr;
	delete fWindow;
}

void WindowShell::QueueReady(FL_SOCKET, void* data)
{
	static_cast<WindowShell*>(data)->DispatchQueue();
}

void WindowShell::DispatchQueue()
{
	if (!fWindow->DispatchQueued())
		fClosing = true;
	if (!fClosing && !gDisplayLost)
		Sync();
}

void WindowShell::CloseRequested()
{
	fWindow->Quit();
	if (!fClosing)
		Sync();
}

void WindowShell::DisplayLost()
{
	if (!fClosing)
		fWindow->Quit();
	fClosing = true;
}

void WindowShell::UserGeometry(int x, int y, int width, int height)
{
	if (fClosing || gDisplayLost)
		return;
	BRect old = fWindow->Frame();
	if (x != round_coordinate(old.left) || y != round_coordinate(old.top)) {
		BRect moved = old;
		moved.OffsetTo(x, y);
		fWindow->ApplyFrame(moved);
		fWindow->FrameMoved(BPoint(x, y));
	}
	float newWidth = width - 1;
	float newHeight = height - 1;
	if ((fWindow->Flags() & B_NOT_H_RESIZABLE) != 0)
		newWidth = old.Width();
	if ((fWindow->Flags() & B_NOT_V_RESIZABLE) != 0)
		newHeight = old.Height();
	float minWidth, maxWidth, minHeight, maxHeight;
	fWindow->GetSizeLimits(&minWidth, &maxWidth, &minHeight, &maxHeight);
	if (newWidth > maxWidth || newHeight > maxHeight) {
		// Asking for more than the window may have is what maximizing does.
		fWindow->Zoom(BPoint(x, y), newWidth, newHeight);
	} else if (newWidth != old.Width() || newHeight != old.Height()) {
		fWindow->ResizeTo(newWidth, newHeight);
	}
	// Whatever the hooks made of it, the window on screen takes the size the
	// window has now: without a window manager nothing else holds the limits.
	if (!fClosing)
		Sync();
}

void WindowShell::Sync()
{
	if (fFlWindow == nullptr || gDisplayLost)
		return;
	BRect frame = fWindow->Frame();
	int x = round_coordinate(frame.left);
	int y = round_coordinate(frame.top);
	int w = round_coordinate(frame.Width()) + 1;
	int h = round_coordinate(frame.Height()) + 1;

	float minWidth, maxWidth, minHeight, maxHeight;
	fWindow->GetSizeLimits(&minWidth, &maxWidth, &minHeight, &maxHeight);
	fSyncing = true;
	fFlWindow->size_range(round_coordinate(minWidth) + 1, round_coordinate(minHeight) + 1,
		round_coordinate(std::min(maxWidth, 32767.0f)) + 1,
		round_coordinate(std::min(maxHeight, 32767.0f)) + 1);
	if (fFlWindow->x() != x || fFlWindow->y() != y || fFlWindow->w() != w
		|| fFlWindow->h() != h)
		fFlWindow->resize(x, y, w, h);
	if (strcmp(fFlWindow->label() ? fFlWindow->label() : "", fWindow->Title()) != 0)
		fFlWindow->copy_label(fWindow->Title());
	fFlWindow->color(fl_color_of(fWindow->fTopView->ViewColor()));
	BView* top = fWindow->fTopView;
	for (int32 i = 0; i < top->CountChildren(); i++)
		SyncView(top->ChildAt(i), fFlWindow, i, 0, 0);
	fSyncing = false;
	fFlWindow->redraw();
}

Fl_Widget* WindowShell::MakeWidget(BView* view)
{
	Fl_Widget* widget;
	if (auto* text = dynamic_cast<BTextControl*>(view)) {
		auto* input = new Fl_Input(0, 0, 1, 1);
		input->when(FL_WHEN_CHANGED);
		input->callback(text_changed, text);
		input->textsize(kFontSize);
		input->value(text->Text());
		widget = input;
	} else if (auto* box = dynamic_cast<BCheckBox*>(view)) {
		auto* check = new Fl_Check_Button(0, 0, 1, 1);
		check->callback(check_toggled, box);
		widget = check;
	} else if (auto* button = dynamic_cast<BButton*>(view)) {
		auto* push = new Fl_Button(0, 0, 1, 1);
		push->callback(button_pressed, button);
		widget = push;
	} else if (auto* bar = dynamic_cast<BScrollBar*>(view)) {
		auto* scroll = new Fl_Scrollbar(0, 0, 1, 1);
		scroll->type(bar->Orientation() == B_VERTICAL ? FL_VERTICAL : FL_HORIZONTAL);
		scroll->callback(scroll_moved, bar);
		widget = scroll;
	} else if (dynamic_cast<BStringView*>(view) != nullptr) {
		auto* label = new Fl_Box(0, 0, 1, 1);
		label->box(FL_NO_BOX);
		label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
		widget = label;
	} else if (auto* scrollView = dynamic_cast<BScrollView*>(view)) {
		widget = new Panel(round_coordinate(scrollView->BorderWidth()));
	} else {
		widget = new Panel(0);
	}
	widget->labelsize(kFontSize);
	if (widget->user_data() == nullptr)
		widget->user_data(view);
	view->SetPeer(new ViewPeer{widget});
	return widget;
}

// A button's frame is fixed by the program; a label that would touch its
// edges at the usual size is drawn a little smaller instead of clipped.
void WindowShell::FitLabel(Fl_Widget* widget)
{
	const int margin = 12;
	Fl_Fontsize size = kFontSize;
	if (widget->label() != nullptr) {
		while (size > 9) {
			fl_font(widget->labelfont(), size);
			if (fl_width(widget->label()) + margin <= widget->w())
				break;
			size--;
		}
	}
	widget->labelsize(size);
}

void WindowShell::SyncView(BView* view, Fl_Group* parent, int index, float originX,
	float originY)
{
	Fl_Group::current(nullptr);
	Fl_Widget* widget = view->Peer() != nullptr ? view->Peer()->widget : MakeWidget(view);
	if (index >= parent->children() || parent->child(index) != widget)
		parent->insert(*widget, index);

	BRect frame = view->Frame();
	int x = round_coordinate(originX + frame.left);
	int y = round_coordinate(originY + frame.top);
	int w = round_coordinate(frame.Width()) + 1;
	int h = round_coordinate(frame.Height()) + 1;
	if (auto* text = dynamic_cast<BTextControl*>(view)) {
		// The label sits in front of the field, left of the divider.
		int divider = round_coordinate(text->Divider());
		x += divider;
		w -= divider;
	}
	if (widget->x() != x || widget->y() != y || widget->w() != w || widget->h() != h)
		widget->Fl_Widget::resize(x, y, w, h);

	if (auto* text = dynamic_cast<BTextControl*>(view)) {
		auto* input = static_cast<Fl_Input*>(widget);
		if (strcmp(input->value(), text->Text()) != 0)
			input->value(text->Text());
	} else if (auto* box = dynamic_cast<BCheckBox*>(view)) {
		static_cast<Fl_Check_Button*>(widget)->value(box->Value() != B_CONTROL_OFF);
	} else if (auto* bar = dynamic_cast<BScrollBar*>(view)) {
		auto* scroll = static_cast<Fl_Scrollbar*>(widget);
		float min, max, smallStep;
		bar->GetRange(&min, &max);
		bar->GetSteps(&smallStep, nullptr);
		scroll->bounds(min, max);
		scroll->slider_size(bar->Proportion());
		scroll->linesize(std::max(1, round_coordinate(smallStep)));
		scroll->value(bar->Value());
	} else if (auto* label = dynamic_cast<BStringView*>(view)) {
		if (strcmp(widget->label() ? widget->label() : "", label->Text()) != 0)
			widget->copy_label(label->Text());
	} else if (dynamic_cast<BScrollView*>(view) == nullptr) {
		widget->color(fl_color_of(view->ViewColor()));
	}
	if (auto* control = dynamic_cast<BControl*>(view)) {
		if (dynamic_cast<BTextControl*>(view) != nullptr)
			widget->align(FL_ALIGN_LEFT);
		if (strcmp(widget->label() ? widget->label() : "", control->Label()) != 0)
			widget->copy_label(control->Label());
		if (dynamic_cast<BButton*>(view) != nullptr)
			FitLabel(widget);
		if (control->IsEnabled())
			widget->activate();
		else
			widget->deactivate();
	}

	if (auto* group = dynamic_cast<Fl_Group*>(widget)) {
		BRect bounds = view->Bounds();
		float childX = originX + frame.left - bounds.left;
		float childY = originY + frame.top - bounds.top;
		for (int32 i = 0; i < view->CountChildren(); i++)
			SyncView(view->ChildAt(i), group, i, childX, childY);
	}
}

namespace {

// The modal box of an alert: its text, an icon for its kind and its buttons,
// right-aligned with the last one rightmost.
class AlertBox : public Fl_Window {
public:
	AlertBox(const BAlert& alert, BRect over)
		: Fl_Window(0, 0, 100, 100, alert.Title())
	{
		end();
		Fl_Group::current(nullptr);
		fl_font(FL_HELVETICA, kFontSize);
		int textWidth = 0;
		int textHeight = 0;
		fl_measure(alert.Text(), textWidth, textHeight, 0);
		const int margin = 12;
		const int icon = alert.Type() == B_EMPTY_ALERT ? 0 : 40;
		const int buttonHeight = 24;
		int buttonsWidth = 0;
		std::vector<int> widths;
		for (int32 i = 0; i < alert.CountButtons(); i++) {
			int width = std::max(75, static_cast<int>(fl_width(alert.ButtonLabel(i))) + 20);
			widths.push_back(width);
			buttonsWidth += width + (i > 0 ? 8 : 0);
		}
		int textLeft = margin + (icon > 0 ? icon + margin : 0);
		int width = std::max(textLeft + textWidth + margin, buttonsWidth + 2 * margin);
		width = std::max(width, 300);
		int textBottom = margin + std::max(textHeight, icon);
		int height = textBottom + margin + buttonHeight + margin;

		if (icon > 0) {
			auto* mark = new Fl_Box(margin, margin, icon, icon, IconText(alert.Type()));
			mark->box(FL_THIN_UP_BOX);
			mark->color(FL_WHITE);
			mark->labelfont(FL_TIMES_BOLD);
			mark->labelsize(28);
			mark->labelcolor(alert.Type() == B_STOP_ALERT ? FL_RED : FL_BLUE);
			add(mark);
		}
		auto* text = new Fl_Box(textLeft, margin, width - textLeft - margin, textHeight);
		text->copy_label(alert.Text());
		text->labelsize(kFontSize);
		text->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
		add(text);

		int x = width - margin - buttonsWidth;
		for (int32 i = 0; i < alert.CountButtons(); i++) {
			auto* button = new Fl_Button(x, textBottom + margin, widths[i], buttonHeight);
			button->copy_label(alert.ButtonLabel(i));
			button->labelsize(kFontSize);
			button->callback(Pressed, static_cast<long>(i));
			add(button);
			x += widths[i] + 8;
		}
		fLast = alert.CountButtons() - 1;
		callback(Closed, this);
		size(width, height);
		// Centred over the window it belongs to.
		position(static_cast<int>(over.left + (over.Width() + 1 - width) / 2),
			static_cast<int>(over.top + std::max(0.0f, (over.Height() + 1 - height) / 3)));
		set_modal();
		xclass(program_invocation_short_name);
	}

	int32 Result() const { return fResult; }

private:
	static const char* IconText(alert_type type)
	{
		switch (type) {
			case B_WARNING_ALERT:
			case B_STOP_ALERT:
				return "!";
			case B_IDEA_ALERT:
				return "?";
			default:
				return "i";
		}
	}

	static void Pressed(Fl_Widget* widget, long index)
	{
		auto* box = static_cast<AlertBox*>(widget->window());
		box->fResult = static_cast<int32>(index);
		box->hide();
	}

	static void Closed(Fl_Widget* widget, void* data)
	{
		auto* box = static_cast<AlertBox*>(data);
		box->fResult = box->fLast;
		box->hide();
	}

	int32 fResult = -1;
	int32 fLast = -1;
};

} // namespace

int32 WindowShell::RunAlert(const BAlert& alert)
{
	if (gDisplayLost || fClosing)
		return -1;
	AlertBox* box = new AlertBox(alert, fWindow->Frame());
	// The window handles no message while its box is up, as if its thread
	// were blocked; they wait in the queue.
	if (fQueueWatched) {
		Fl::remove_fd(fQueueFd, FL_READ);
		fQueueWatched = false;
	}
	box->show();
	while (box->shown() && !fClosing && !gDisplayLost)
		Fl::wait();
	int32 result = box->Result();
	if (!gDisplayLost) {
		box->hide();
		delete box;
		Fl::flush();
	}
	if (!fQueueWatched && !gDisplayLost) {
		Fl::add_fd(fQueueFd, FL_READ, QueueReady, this);
		fQueueWatched = true;
	}
	return fClosing || gDisplayLost ? -1 : result;
}

} // namespace tw

namespace {

bool open_display()
{
	if (gDisplay != nullptr)
		return true;
	gDisplay = XOpenDisplay(nullptr);
	if (gDisplay == nullptr) {
		const char* name = getenv("DISPLAY");
		if (name == nullptr || name[0] == '\0') {
			fprintf(stderr, "%s: cannot open a window: no X display (DISPLAY is unset)\n",
				program_invocation_short_name);
		} else {
			fprintf(stderr, "%s: cannot open a window: cannot connect to the X display \"%s\"\n",
				program_invocation_short_name, name);
		}
		return false;
	}
	// Launch commands and the boot script's backup must not inherit the
	// connection.
	fcntl(ConnectionNumber(gDisplay), F_SETFD, FD_CLOEXEC);
	return true;
}

tw::WindowShell* create_shell(BWindow* window)
{
	return new tw::WindowShell(window);
}

void run_shell(tw::WindowShell* shell)
{
	shell->Run();
	delete shell;
}

void close_shell(tw::WindowShell* shell)
{
	shell->Close();
}

int32 run_alert(const BAlert& alert)
{
	tw::WindowShell* shell = tw::WindowShell::Current();
	if (shell == nullptr || find_thread(nullptr) != shell->Thread())
		return -1;
	return shell->RunAlert(alert);
}

const tw::Toolkit kToolkit = {
	open_display,
	create_shell,
	run_shell,
	close_shell,
	run_alert,
	tw::drop_shell_peers,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const tw::Toolkit* tw_toolkit()
{
	return &kToolkit;
}
