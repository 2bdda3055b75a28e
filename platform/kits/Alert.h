// A modal box with a text and up to three buttons.
#ifndef TW_ALERT_H
#define TW_ALERT_H

#include "InterfaceDefs.h"
#include "String.h"

#include <vector>

class BAlert {
public:
	// The buttons are given from left to right; null ones are left out.
	BAlert(const char* title, const char* text, const char* button0,
		const char* button1 = nullptr, const char* button2 = nullptr,
		button_width width = B_WIDTH_AS_USUAL, alert_type type = B_INFO_ALERT);
	~BAlert();

	// Shows the box in front of the window whose thread calls it, blocks that
	// thread (its window handles no messages meanwhile) until a button is
	// pressed, deletes the alert and returns the button's index. Escape and
	// the close button count as the last button. A request to quit the window
	// that arrives meanwhile closes the box unpressed and is handled after
	// it. Returns -1, after deleting the alert, when no button was pressed or
	// when called on a thread that shows no window.
	int32 Go();

	const char* Title() const { return fTitle.String(); }
	const char* Text() const { return fText.String(); }
	int32 CountButtons() const { return static_cast<int32>(fButtons.size()); }
	const char* ButtonLabel(int32 index) const;
	alert_type Type() const { return fType; }

private:
	BString fTitle;
	BString fText;
	std::vector<BString> fButtons;
	button_width fWidth;
	alert_type fType;
};

#endif
