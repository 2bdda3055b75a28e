// Static labels.
#include "StringView.h"

// Null text becomes an empty string; BView takes the rest.
BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
	uint32 flags)
	: BView(frame, name, resizingMode, flags),
	  fText(text ? text : "")
{
}
