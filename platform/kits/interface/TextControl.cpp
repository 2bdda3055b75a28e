// One-line text fields.
#include "TextControl.h"

BTextControl::BTextControl(BRect frame, const char* name, const char* label, const char* text,
	BMessage* message, uint32 resizingMode, uint32 flags)
	: BControl(frame, name, label, message, resizingMode, flags),
	  fText(text ? text : ""),
	  // A label takes the first third; without one the field has it all.
	  fDivider(label != nullptr && label[0] != '\0' ? frame.Width() / 3 : 0)
{
}
