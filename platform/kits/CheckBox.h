// A check box: its value is B_CONTROL_ON while ticked. Each toggle by the
// user sends the control's message.
#ifndef TW_CHECK_BOX_H
#define TW_CHECK_BOX_H

#include "Control.h"

class BCheckBox : public BControl {
public:
	BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
		uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
		uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
};

#endif
