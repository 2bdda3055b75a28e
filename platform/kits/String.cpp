// BString over std::string.
#include "String.h"

#include <string.h>

// Null text counts as empty: SetTo clears the string, the edits leave it unchanged, and comparison
// matches an empty string.
BString::BString(const char* text)
{
	SetTo(text);
}

BString::BString(const char* text, int32 length)
{
	SetTo(text, length);
}

BString& BString::SetTo(const char* text)
{
	fText.assign(text != nullptr ? text : "");
	return *this;
}

BString& BString::SetTo(const char* text, int32 length)
{
	if (text == nullptr || length <= 0) {
		fText.clear();
		return *this;
	}
	// Stops at a zero byte or at length, whichever comes first: "abc" gives "ab" for length 2 and
	// "abc" for 10.
	fText.assign(text, strnlen(text, static_cast<size_t>(length)));
	return *this;
}

BString& BString::Append(const char* text)
{
	if (text != nullptr)
		fText.append(text);
	return *this;
}

BString& BString::Prepend(const char* text)
{
	if (text != nullptr)
		fText.insert(0, text);
	return *this;
}

BString& BString::Insert(const char* text, int32 index)
{
	// An index equal to Length() appends; one outside the range changes nothing.
	if (text != nullptr && index >= 0 && index <= Length())
		fText.insert(static_cast<size_t>(index), text);
	return *this;
}

char BString::ByteAt(int32 index) const
{
	if (index < 0 || index >= Length())
		return 0;
	return fText[static_cast<size_t>(index)];
}

bool BString::operator==(const char* other) const
{
	return fText == (other != nullptr ? other : "");
}
