// Check boxes.
#include "CheckBox.h"

// Leaves label, value and ownership of the message to BControl.
BCheckBox::BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
	uint32 resizingMode, uint32 flags)
	: BControl(frame, name, label, message, resizingMode, flags)
{
}
