// Controls: a label, a value and the message sent to the window.
#include "Control.h"

#include "Message.h"
#include "Window.h"

// Owns a model message and deletes it at the end. Invoke posts a copy of it, or of the message
// given, to the window.
BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
	uint32 resizingMode, uint32 flags)
	: BView(frame, name, resizingMode, flags),
	  fLabel(label ? label : ""),
	  fMessage(message)
{
}

BControl::~BControl()
{
	delete fMessage;
}

uint32 BControl::Command() const
{
	return fMessage != nullptr ? fMessage->what : 0;
}

status_t BControl::Invoke(BMessage* message)
{
	const BMessage* model = message != nullptr ? message : fMessage;
	if (model == nullptr)
		return B_BAD_VALUE;
	if (Window() == nullptr)
		return B_NO_INIT;
	// The sender and value go into a copy, so repeated calls don't pile up fields in the model.
	BMessage copy(*model);
	copy.AddPointer("source", this);
	copy.AddInt32("be:value", fValue);
	return Window()->PostMessage(&copy);
}
