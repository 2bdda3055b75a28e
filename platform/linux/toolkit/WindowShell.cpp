// The window's thread runs FLTK's loop with the window's message queue added
// by Fl::add_fd, so the controls' messages and the messages other threads
// post are handled there, one at a time. After every message, every widget
// callback and every change of the window's size, the whole view tree is
// mirrored into the widgets; the tree is small, so the copy costs nothing
// next to drawing.
//
// Measured pitfalls of FLTK 1.3 that shape this file: Fl::lock and Fl::awake
// leak a pipe into child processes, so the queue's eventfd is what wakes the
// loop; Escape would close the window, so only the close button does; and
// the window is deleted and the display flushed before the thread ends, or a
// dead window stays on screen.
#include "WindowShell.h"

#include "AlertBox.h"
#include "Display.h"
#include "Peers.h"
#include "ScrollBar.h"
#include "ScrollView.h"
#include "View.h"
#include "ViewPeer.h"
#include "Window.h"
#include "WindowHost.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <errno.h>
#include <string.h>
#include <vector>

namespace tw {

namespace {

thread_local WindowShell* tCurrent = nullptr;

// The window's content in pixels.
PixelBox content_box(BWindow* window)
{
	const Scale& scale = display_scale();
	BRect frame = window->Frame();
	return PixelBox{scale.Pixel(frame.left), scale.Pixel(frame.top), scale.Span(frame.Width()),
		scale.Span(frame.Height())};
}

// The rectangle of a view in the coordinates of one of its ancestors.
BRect frame_in(BView* view, BView* ancestor)
{
	BRect frame = view->Frame();
	for (BView* parent = view->Parent(); parent != nullptr && parent != ancestor;
		parent = parent->Parent()) {
		BRect bounds = parent->Bounds();
		BRect outer = parent->Frame();
		frame.OffsetBy(outer.left - bounds.left, outer.top - bounds.top);
	}
	return frame;
}

} // namespace

namespace {

// The CARDINALs of a window's property; empty when it has none.
std::vector<long> cardinals_of_window(::Window window, const char* name)
{
	std::vector<long> values;
	Atom type;
	int format;
	unsigned long count;
	unsigned long after;
	unsigned char* data = nullptr;
	Atom property = XInternAtom(display(), name, False);
	if (XGetWindowProperty(display(), window, property, 0, 1024, False, AnyPropertyType, &type,
			&format, &count, &after, &data) == Success
		&& format == 32 && data != nullptr) {
		// Xlib hands 32-bit items over as longs.
		const long* items = reinterpret_cast<const long*>(data);
		values.assign(items, items + count);
	}
	if (data != nullptr)
		XFree(data);
	return values;
}

} // namespace

WindowShell::WindowShell(WindowHost* host)
	: WindowShell(host, content_box(host->HostWindow()))
{
}

WindowShell::WindowShell(WindowHost* host, PixelBox box)
	: Fl_Double_Window(box.x, box.y, box.width, box.height, host->HostWindow()->Title()),
	  fHost(host)
{
	end();
	// FLTK fixes the size of a window without a resizable widget; the size
	// limits are set with size_range instead.
	resizable(this);
	xclass(program_invocation_short_name);
	callback(CloseClicked, this);
	set_window_icons(this);
}

WindowShell::~WindowShell() = default;

WindowShell* WindowShell::Current()
{
	return tCurrent;
}

BWindow* WindowShell::Window() const
{
	return fHost->HostWindow();
}

void WindowShell::Run()
{
	tCurrent = this;
	// Before it shows, the window fits the screen without its frame; the
	// frame's extents come once the window manager has framed it. Without a
	// window manager the window is where the program put it at once.
	::Window root = RootWindow(display(), DefaultScreen(display()));
	fPlaced = display_lost() || cardinals_of_window(root, "_NET_SUPPORTING_WM_CHECK").empty();
	UpdateRoom(true);
	Sync();
	show();
	XWindowAttributes attributes;
	if (!display_lost() && XGetWindowAttributes(display(), fl_xid(this), &attributes) != 0)
		XSelectInput(display(), fl_xid(this), attributes.your_event_mask | PropertyChangeMask);
	Fl::add_handler(OtherEvent);

	WatchQueue(true);
	// The window's other sources only post to its queue, so they are served
	// also while a modal box holds the queue.
	int events = fHost->HostEvents();
	if (events >= 0)
		Fl::add_fd(events, FL_READ, EventsReady, this);
	while (!fClosing && !display_lost())
		Fl::wait();
	if (events >= 0 && !display_lost())
		Fl::remove_fd(events, FL_READ);
	Fl::remove_handler(OtherEvent);
	WatchQueue(false);

	forget_peers(fHost->HostTopView());
	if (!display_lost()) {
		hide();
		// The widgets go with the window; FLTK deletes the children.
		clear();
		Fl::flush();
		XSync(display(), False);
	}
	// After a lost connection the widgets are left as they are: freeing
	// them would talk to a server that is gone.
	tCurrent = nullptr;
	fHost->HostEnded();
	fHost = nullptr;
}

void WindowShell::WatchQueue(bool watch)
{
	if (watch == fQueueWatched || display_lost())
		return;
	if (watch)
		Fl::add_fd(fHost->HostQueue(), FL_READ, QueueReady, this);
	else
		Fl::remove_fd(fHost->HostQueue(), FL_READ);
	fQueueWatched = watch;
}

void WindowShell::EventsReady(int, void* data)
{
	auto* shell = static_cast<WindowShell*>(data);
	if (shell->fHost != nullptr)
		shell->fHost->HostRunEvents();
}

void WindowShell::QueueReady(int, void* data)
{
	static_cast<WindowShell*>(data)->DispatchQueue();
}

void WindowShell::DispatchQueue()
{
	// A modal box that came up meanwhile leaves what waited behind it in the
	// queue, without waking it again.
	do {
		fQueueHeld = false;
		if (!fHost->HostDispatch())
			fClosing = true;
	} while (fQueueHeld && !fClosing && !display_lost());
	if (!fClosing && !display_lost())
		Sync();
}


void WindowShell::UpdateRoom(bool place)
{
	if (display_lost() || fHost == nullptr)
		return;
	std::vector<PixelBox> monitors;
	for (int i = 0; i < Fl::screen_count(); i++) {
		int x, y, width, height;
		Fl::screen_xywh(x, y, width, height, i);
		monitors.push_back(PixelBox{x, y, width, height});
	}
	// The work area of the current desktop: one box per desktop.
	::Window root = RootWindow(display(), DefaultScreen(display()));
	std::vector<long> areas = cardinals_of_window(root, "_NET_WORKAREA");
	std::vector<long> desktop = cardinals_of_window(root, "_NET_CURRENT_DESKTOP");
	size_t index = desktop.empty() ? 0 : static_cast<size_t>(desktop[0]);
	if ((index + 1) * 4 > areas.size())
		index = 0;
	PixelBox area{0, 0, 0, 0};
	bool haveArea = areas.size() >= (index + 1) * 4;
	if (haveArea) {
		area = PixelBox{static_cast<int>(areas[index * 4]), static_cast<int>(areas[index * 4 + 1]),
			static_cast<int>(areas[index * 4 + 2]), static_cast<int>(areas[index * 4 + 3])};
	}
	FrameEdges edges;
	if (shown()) {
		std::vector<long> extents = cardinals_of_window(fl_xid(this), "_NET_FRAME_EXTENTS");
		if (extents.size() >= 4) {
			edges = FrameEdges{static_cast<int>(extents[0]), static_cast<int>(extents[1]),
				static_cast<int>(extents[2]), static_cast<int>(extents[3])};
		}
	}
	PixelBox room = window_room(monitors, haveArea ? &area : nullptr,
		content_box(Window()), edges);
	if (fHaveRoom && room == fScreenRoom && !place)
		return;
	fScreenRoom = room;
	fRoom = room;
	fHaveRoom = true;
	// The largest span of whole coordinates whose pixels lie within the
	// room, at any scale.
	const Scale& scale = display_scale();
	double factor = scale.Factor();
	float left = static_cast<float>(std::ceil(room.x / factor));
	float top = static_cast<float>(std::ceil(room.y / factor));
	float right = static_cast<float>(std::floor((room.x + room.width) / factor)) - 1;
	float bottom = static_cast<float>(std::floor((room.y + room.height) / factor)) - 1;
	while (right > left && scale.Box(BRect(left, top, right, top)).width + scale.Pixel(left)
			> room.x + room.width)
		right--;
	while (bottom > top && scale.Box(BRect(left, top, left, bottom)).height + scale.Pixel(top)
			> room.y + room.height)
		bottom--;
	BRect rect(left, top, right, bottom);
	// What the window manager may give the content: as much as the window
	// may have in coordinates.
	fRoom.width = scale.Span(rect.Width());
	fRoom.height = scale.Span(rect.Height());
	fHost->HostSetRoom(rect, place);
}

int WindowShell::OtherEvent(int)
{
	WindowShell* shell = tCurrent;
	if (shell == nullptr || fl_xevent == nullptr || fl_xevent->type != PropertyNotify
		|| !shell->shown() || fl_xevent->xproperty.window != fl_xid(shell))
		return 0;
	static Atom extents = XInternAtom(display(), "_NET_FRAME_EXTENTS", False);
	if (fl_xevent->xproperty.atom == extents && !shell->fClosing) {
		shell->fFramed = true;
		unsigned asked = shell->fAskCount;
		shell->UpdateRoom(true);
		shell->Sync();
		// Framed where it stands: the window manager has placed it.
		if (shell->fAskCount == asked)
			shell->fPlaced = true;
	}
	return 0;
}

void WindowShell::CloseClicked(Fl_Widget*, void* data)
{
	if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
		return;
	static_cast<WindowShell*>(data)->CloseRequested();
}

void WindowShell::CloseRequested()
{
	Window()->Quit();
	if (!fClosing)
		Sync();
}

void WindowShell::DisplayLost()
{
	if (!fClosing)
		Window()->Quit();
	fClosing = true;
}

void WindowShell::resize(int x, int y, int w, int h)
{
	Fl_Double_Window::resize(x, y, w, h);
	if (!fSyncing && fHost != nullptr)
		UserGeometry(x, y, w, h);
}

int WindowShell::handle(int event)
{
	// Escape is no way to close this window: only the close button is.
	if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape)
		return 1;
	return Fl_Double_Window::handle(event);
}

void WindowShell::UserGeometry(int x, int y, int width, int height)
{
	if (fClosing || display_lost())
		return;
	const Scale& scale = display_scale();
	BWindow* window = Window();
	BRect old = window->Frame();
	// Until the window manager has framed the window and put it where the
	// program asked, what it reports is its placement, not the user's move;
	// the window is fitted to its room again each time.
	bool placing = !fPlaced;
	if (placing && fFramed && !fAsked.empty() && fAsked.back().first == x
		&& fAsked.back().second == y)
		fPlaced = true;
	// The window manager answers each move the program asked for, also
	// after the next one was asked: an answer with an earlier place is old
	// news, no move.
	bool old_answer = false;
	for (size_t i = 0; i + 1 < fAsked.size(); i++)
		old_answer = old_answer || (fAsked[i].first == x && fAsked[i].second == y);
	if (!old_answer && (x != scale.Pixel(old.left) || y != scale.Pixel(old.top))) {
		fHost->HostMoved(BPoint(scale.Coordinate(x), scale.Coordinate(y)), !placing);
		// Moved onto another monitor, the window gets that one's room.
		UpdateRoom(placing && fFramed);
	}
	float newWidth = scale.Extent(width);
	float newHeight = scale.Extent(height);
	if ((window->Flags() & B_NOT_H_RESIZABLE) != 0)
		newWidth = old.Width();
	if ((window->Flags() & B_NOT_V_RESIZABLE) != 0)
		newHeight = old.Height();
	float minWidth, maxWidth, minHeight, maxHeight;
	window->GetSizeLimits(&minWidth, &maxWidth, &minHeight, &maxHeight);
	if (newWidth > maxWidth || newHeight > maxHeight) {
		// Asking for more than the window may have is what maximizing does.
		window->Zoom(BPoint(scale.Coordinate(x), scale.Coordinate(y)), newWidth, newHeight);
	} else if (newWidth != old.Width() || newHeight != old.Height()) {
		window->ResizeTo(newWidth, newHeight);
	}
	// Whatever the hooks made of it, the window on screen takes the size the
	// window has now: without a window manager nothing else holds the limits.
	if (!fClosing)
		Sync();
}

void WindowShell::Sync()
{
	if (display_lost() || fHost == nullptr)
		return;
	const Scale& scale = display_scale();
	BWindow* window = Window();
	PixelBox box = content_box(window);

	float minWidth, maxWidth, minHeight, maxHeight;
	window->GetSizeLimits(&minWidth, &maxWidth, &minHeight, &maxHeight);
	fSyncing = true;
	int maxWidthPixels
		= scale.Span(std::min(maxWidth, 32767.0f / static_cast<float>(scale.Factor())));
	int maxHeightPixels
		= scale.Span(std::min(maxHeight, 32767.0f / static_cast<float>(scale.Factor())));
	if (fHaveRoom) {
		maxWidthPixels = std::min(maxWidthPixels, fRoom.width);
		maxHeightPixels = std::min(maxHeightPixels, fRoom.height);
	}
	size_range(std::min(scale.Span(minWidth), maxWidthPixels),
		std::min(scale.Span(minHeight), maxHeightPixels), maxWidthPixels, maxHeightPixels);
	if (x() != box.x || y() != box.y) {
		fAsked.push_back({box.x, box.y});
		if (fAsked.size() > 8)
			fAsked.erase(fAsked.begin());
		fAskCount++;
	}
	if (x() != box.x || y() != box.y || w() != box.width || h() != box.height)
		Fl_Double_Window::resize(box.x, box.y, box.width, box.height);
	if (strcmp(label() ? label() : "", window->Title()) != 0)
		copy_label(window->Title());
	BView* top = fHost->HostTopView();
	color(fl_rgb_color(top->ViewColor().red, top->ViewColor().green, top->ViewColor().blue));
	for (int32 i = 0; i < top->CountChildren(); i++)
		SyncView(top->ChildAt(i), this, i, 0, 0);
	fSyncing = false;
	redraw();
	// The program moved the focus: the widget takes it now that it exists.
	if (BView* focus = fHost->HostTakeFocusRequest()) {
		if (ViewAccess::PeerOf(focus) != nullptr && focus->Window() == window)
			ViewAccess::PeerOf(focus)->widget->take_focus();
	}
}

void WindowShell::SyncView(BView* view, Fl_Group* parent, int index, float originX,
	float originY)
{
	const Scale& scale = display_scale();
	ViewPeer* peer = ViewAccess::PeerOf(view);
	if (peer == nullptr)
		peer = make_peer(view, scale);
	Fl_Widget* widget = peer->widget;
	if (index >= parent->children() || parent->child(index) != widget)
		parent->insert(*widget, index);

	BRect frame = view->Frame();
	BRect area = peer->kind->area != nullptr ? peer->kind->area(view) : frame;
	area.OffsetBy(originX, originY);
	PixelBox box = scale.Box(area);
	if (widget->x() != box.x || widget->y() != box.y || widget->w() != box.width
		|| widget->h() != box.height)
		widget->Fl_Widget::resize(box.x, box.y, box.width, box.height);
	peer->kind->sync(view, widget, scale);
	const char* tip = view->ToolTipText();
	if (strcmp(widget->tooltip() != nullptr ? widget->tooltip() : "", tip) != 0)
		widget->copy_tooltip(tip[0] != '\0' ? tip : nullptr);

	if (auto* group = widget->as_group()) {
		BRect bounds = view->Bounds();
		float childX = originX + frame.left - bounds.left;
		float childY = originY + frame.top - bounds.top;
		for (int32 i = 0; i < view->CountChildren(); i++)
			SyncView(view->ChildAt(i), group, i, childX, childY);
	}
}

void WindowShell::FocusTaken(BView* view)
{
	if (fClosing || display_lost())
		return;
	// The window's hook may change what it shows.
	fHost->HostFocused(view);
	Sync();
	// The innermost scroll view around the view shows all of it, by the
	// smallest move in steps of the view's own height, so that rows of equal
	// height stay aligned. Nothing is sent: it is only a scroll.
	for (BView* target = view->Parent(); target != nullptr; target = target->Parent()) {
		BScrollBar* bar = target->ScrollBar(B_VERTICAL);
		auto* scrollView = dynamic_cast<BScrollView*>(target->Parent());
		if (bar == nullptr || scrollView == nullptr)
			continue;
		BRect inner = scrollView->Bounds();
		float border = scrollView->BorderWidth();
		inner.bottom -= border;
		if (BScrollBar* across = scrollView->ScrollBar(B_HORIZONTAL))
			inner.bottom = std::min(inner.bottom, across->Frame().top - 1);
		float visible = std::min(target->Frame().bottom, inner.bottom) - target->Frame().top;
		BRect shown = frame_in(view, target);
		float min, max;
		bar->GetRange(&min, &max);
		float value = scroll_to_show(bar->Value(), min, max, shown.top, shown.bottom, visible,
			view->Frame().Height());
		if (value != bar->Value()) {
			bar->SetValue(value);
			Sync();
		}
		return;
	}
}

int32 WindowShell::RunAlert(const BAlert& alert)
{
	if (display_lost() || fClosing)
		return -1;
	AlertBox* box = new AlertBox(alert, content_box(Window()), display_scale());
	// The window handles no message while its box is up, as if its thread
	// were blocked: they wait in the queue. Only a request to quit is looked
	// for, and closes the box as if nobody had pressed anything, so that no
	// box can hold up the end of the program.
	fQuitAsked = false;
	WatchQueue(false);
	Fl::add_fd(fHost->HostQueue(), FL_READ, QueueDuringAlert, this);
	// What waited before the box came up counts too.
	QueueDuringAlert(0, this);
	box->ShowFocused();
	while (box->shown() && !fQuitAsked && !fClosing && !display_lost())
		Fl::wait();
	int32 result = box->Result();
	if (!display_lost()) {
		Fl::remove_fd(fHost->HostQueue(), FL_READ);
		box->hide();
		delete box;
		Fl::flush();
		WatchQueue(true);
	}
	return fQuitAsked || fClosing || display_lost() ? -1 : result;
}

void WindowShell::QueueDuringAlert(int, void* data)
{
	auto* shell = static_cast<WindowShell*>(data);
	shell->fQueueHeld = true;
	if (shell->fHost->HostHoldForQuit())
		shell->fQuitAsked = true;
}

} // namespace tw
