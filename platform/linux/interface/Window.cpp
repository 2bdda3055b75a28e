// BWindow but for its focus (platform/kits/interface/Window.cpp): the view
// tree, the frame, the size limits, and the window's thread, which runs the
// toolkit module's loop.
#include "Window.h"

#include "AppDefs.h"
#include "EventLoop.h"
#include "LooperAccess.h"
#include "Message.h"
#include "Thread.h"
#include "Toolkit.h"
#include "View.h"
#include "WindowHost.h"

#include <algorithm>
#include <future>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

namespace {

enum {
	// Asks the window's thread to call Quit; posted by Quit on other threads.
	kQuitWindow = 0x5F545751 // '_TWQ'
};

} // namespace

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags,
	uint32 workspace)
	: BLooper(title),
	  fTitle(title ? title : ""),
	  fType(type),
	  fFlags(flags),
	  fFrame(frame),
	  fTopView(new BView(Bounds(), "", B_FOLLOW_ALL_SIDES, 0))
{
	fTopView->SetWindow(this);
}

BWindow::~BWindow()
{
	if (fEvents != nullptr)
		tw::LooperAccess::SetEventLoop(this, nullptr);
	delete fTopView;
}

class BWindow::Host final : public tw::WindowHost {
public:
	explicit Host(BWindow* window) : fWindow(window) {}

	BWindow* HostWindow() override { return fWindow; }
	BView* HostTopView() override { return fWindow->fTopView; }
	int HostQueue() const override { return tw::LooperAccess::QueueDescriptor(*fWindow); }
	int HostEvents() const override
	{
		return fWindow->fEvents != nullptr ? fWindow->fEvents->Descriptor() : -1;
	}
	void HostRunEvents() override
	{
		if (fWindow->fEvents != nullptr)
			fWindow->fEvents->RunOnce(0);
	}
	bool HostDispatch() override { return tw::LooperAccess::DispatchQueued(fWindow); }
	bool HostHoldForQuit() override
	{
		return tw::LooperAccess::QuietQueue(fWindow, {B_QUIT_REQUESTED, kQuitWindow});
	}
	void HostMoved(BPoint where, bool user) override
	{
		BRect moved = fWindow->fFrame;
		moved.OffsetTo(where.x, where.y);
		fWindow->ApplyFrame(moved);
		if (user)
			fWindow->FrameMoved(where);
	}
	void HostSetRoom(BRect room, bool place) override
	{
		fWindow->fRoom = room;
		fWindow->fHaveRoom = true;
		BRect frame = fWindow->fFrame;
		frame.right = frame.left + std::min(frame.Width(), room.Width());
		frame.bottom = frame.top + std::min(frame.Height(), room.Height());
		if (place) {
			float left = std::clamp(frame.left, room.left, room.right - frame.Width());
			float top = std::clamp(frame.top, room.top, room.bottom - frame.Height());
			frame.OffsetTo(left, top);
		}
		fWindow->ApplyFrame(frame);
	}
	void HostFocused(BView* view) override
	{
		if (view == fWindow->fFocus)
			return;
		fWindow->fFocus = view;
		fWindow->FocusChanged(view);
	}
	BView* HostTakeFocusRequest() override
	{
		BView* request = fWindow->fFocusRequest;
		fWindow->fFocusRequest = nullptr;
		return request;
	}
	// This object goes with the window.
	void HostEnded() override { delete fWindow; }

private:
	BWindow* fWindow;
};

void BWindow::AddChild(BView* child, BView* before)
{
	fTopView->AddChild(child, before);
}

bool BWindow::RemoveChild(BView* child)
{
	return fTopView->RemoveChild(child);
}

int32 BWindow::CountChildren() const
{
	return fTopView->CountChildren();
}

BView* BWindow::ChildAt(int32 index) const
{
	return fTopView->ChildAt(index);
}

BView* BWindow::FindView(const char* name) const
{
	return fTopView->FindView(name);
}

BRect BWindow::Bounds() const
{
	return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BWindow::MoveTo(BPoint where)
{
	BRect frame = fFrame;
	frame.OffsetTo(where.x, where.y);
	ApplyFrame(frame);
}

void BWindow::MoveBy(float dx, float dy)
{
	MoveTo(BPoint(fFrame.left + dx, fFrame.top + dy));
}

void BWindow::ResizeTo(float width, float height)
{
	width = std::clamp(width, fMinWidth, std::max(fMinWidth, fMaxWidth));
	height = std::clamp(height, fMinHeight, std::max(fMinHeight, fMaxHeight));
	if (fHaveRoom) {
		width = std::min(width, fRoom.Width());
		height = std::min(height, fRoom.Height());
	}
	ApplyFrame(BRect(fFrame.left, fFrame.top, fFrame.left + width, fFrame.top + height));
}

void BWindow::ResizeBy(float dw, float dh)
{
	ResizeTo(fFrame.Width() + dw, fFrame.Height() + dh);
}

void BWindow::SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight)
{
	fMinWidth = std::max(0.0f, minWidth);
	fMaxWidth = std::max(fMinWidth, maxWidth);
	fMinHeight = std::max(0.0f, minHeight);
	fMaxHeight = std::max(fMinHeight, maxHeight);
	// The limits hold at once, not only for the user's next resize.
	ResizeTo(fFrame.Width(), fFrame.Height());
}

void BWindow::GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight,
	float* maxHeight) const
{
	if (minWidth != nullptr)
		*minWidth = fMinWidth;
	if (maxWidth != nullptr)
		*maxWidth = fMaxWidth;
	if (minHeight != nullptr)
		*minHeight = fMinHeight;
	if (maxHeight != nullptr)
		*maxHeight = fMaxHeight;
}

void BWindow::FrameResized(float newWidth, float newHeight)
{
}

void BWindow::FrameMoved(BPoint newPosition)
{
}

void BWindow::Zoom(BPoint origin, float width, float height)
{
	ResizeTo(width, height);
}

void BWindow::ApplyFrame(BRect frame)
{
	bool resized = frame.Width() != fFrame.Width() || frame.Height() != fFrame.Height();
	fFrame = frame;
	if (!resized)
		return;
	fTopView->ResizeTo(frame.Width(), frame.Height());
	FrameResized(frame.Width(), frame.Height());
}

void BWindow::Show()
{
	if (fShown)
		return;
	// Without a display, or without the module that draws, no window can
	// open: the program says why in one line and ends, as it does before
	// anything else has happened.
	const tw::Toolkit* module = tw::toolkit();
	if (module == nullptr || !module->openDisplay())
		exit(1);
	// FLTK 1.3 waits with select(), which takes no descriptor from
	// FD_SETSIZE up: the queue's must be lower, or no message would ever
	// reach the window.
	status_t status = tw::LooperAccess::Queue(*this).KeepBelow(FD_SETSIZE);
	if (status != B_OK) {
		fprintf(stderr, "%s: cannot open a window: every descriptor below %d is in use: %s\n",
			program_invocation_short_name, FD_SETSIZE, strerror(status));
		exit(1);
	}
	fShown = true;
	fHost = std::make_unique<Host>(this);
	tw::WindowHost* host = fHost.get();
	// The thread waits until its id is recorded, so that it never sees the
	// window without one.
	auto recorded = std::make_shared<std::promise<void>>();
	thread_id thread = tw::spawn_thread([this, module, host, recorded] {
		recorded->get_future().wait();
		// The window's other event sources wait in a loop of the thread's
		// own, which the toolkit's loop waits on in turn. FLTK 1.3 waits with
		// select(), which takes no descriptor from FD_SETSIZE up; without a
		// lower one the window runs without them.
		tw::EventLoop events;
		if (events.InitCheck() == B_OK && events.KeepBelow(FD_SETSIZE) == B_OK) {
			fEvents = &events;
			tw::LooperAccess::SetEventLoop(this, &events);
		} else {
			fprintf(stderr, "%s: the window cannot follow changes of its files: every "
				"descriptor below %d is in use\n", program_invocation_short_name, FD_SETSIZE);
		}
		// The window object is gone when this returns.
		module->runWindow(host);
	}, Title());
	if (thread < 0) {
		fprintf(stderr, "%s: cannot open a window: cannot start its thread: %s\n",
			program_invocation_short_name, strerror(thread));
		exit(1);
	}
	tw::LooperAccess::SetThread(this, thread);
	recorded->set_value();
}

void BWindow::Quit()
{
	if (!fShown) {
		delete this;
		return;
	}
	if (find_thread(nullptr) != Thread()) {
		PostMessage(kQuitWindow);
		return;
	}
	BLooper::Quit();
	tw::loaded_toolkit()->closeWindow();
}

void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (message->what == kQuitWindow) {
		Quit();
		return;
	}
	BLooper::DispatchMessage(message, handler);
}

