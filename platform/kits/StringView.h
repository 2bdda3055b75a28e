// A static line of text.
#ifndef TW_STRING_VIEW_H
#define TW_STRING_VIEW_H

#include "String.h"
#include "View.h"

// Keeps its text in a BString, with null stored as empty; a pointer from Text() may dangle after
// the next SetText.
class BStringView : public BView {
public:
	BStringView(BRect frame, const char* name, const char* text,
		uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);

	void SetText(const char* text) { fText.SetTo(text ? text : ""); }
	const char* Text() const { return fText.String(); }

private:
	BString fText;
};

#endif
