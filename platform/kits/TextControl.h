// A one-line text field, with an optional label in front of it. Typing
// changes Text() at once; nothing is sent.
#ifndef TW_TEXT_CONTROL_H
#define TW_TEXT_CONTROL_H

#include "Control.h"

class BTextControl : public BControl {
public:
	// label and text may be null. Without a label the field fills the frame.
	BTextControl(BRect frame, const char* name, const char* label, const char* text,
		BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
		uint32 flags = B_WILL_DRAW | B_NAVIGABLE);

	const char* Text() const { return fText.String(); }
	void SetText(const char* text) { fText.SetTo(text ? text : ""); }
	// Where the field starts, from the control's left edge.
	float Divider() const { return fDivider; }

private:
	BString fText;
	float fDivider;
};

#endif
