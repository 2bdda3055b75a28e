// A control: a view with a label and a value that sends its message when the
// user acts on it. The message goes to the control's window, whose
// MessageReceived gets a copy with "source" (the control, a pointer) and
// "be:value" (the value, int32) added.
//
// The control owns its message.
#ifndef TW_CONTROL_H
#define TW_CONTROL_H

#include "String.h"
#include "View.h"

class BMessage;

class BControl : public BView {
public:
	BControl(BRect frame, const char* name, const char* label, BMessage* message,
		uint32 resizingMode, uint32 flags);
	~BControl() override;

	const char* Label() const { return fLabel.String(); }
	int32 Value() const { return fValue; }
	virtual void SetValue(int32 value) { fValue = value; }
	bool IsEnabled() const { return fEnabled; }

	BMessage* Message() const { return fMessage; }
	uint32 Command() const;

	// Posts a copy of the message (or of the control's own) to the window.
	// B_BAD_VALUE without a message, B_NO_INIT outside a window.
	virtual status_t Invoke(BMessage* message = nullptr);

private:
	BString fLabel;
	BMessage* fMessage;
	int32 fValue = B_CONTROL_OFF;
	bool fEnabled = true;
};

#endif
