// A counted string. It always holds a terminating zero after its bytes, so
// String() can be handed to C calls.
#ifndef TW_STRING_H
#define TW_STRING_H

#include "SupportDefs.h"

#include <string>

class BString {
public:
	BString() = default;
	BString(const char* text);
	BString(const char* text, int32 length);
	BString(const std::string& text) : fText(text) {}

	const char* String() const { return fText.c_str(); }
	int32 Length() const { return static_cast<int32>(fText.size()); }
	bool IsEmpty() const { return fText.empty(); }

	BString& SetTo(const char* text);
	BString& SetTo(const char* text, int32 length);
	BString& Append(const char* text);
	BString& Append(const BString& text) { fText += text.fText; return *this; }
	BString& Prepend(const char* text);
	// Inserts text before the byte at index (0 to Length()).
	BString& Insert(const char* text, int32 index);
	char ByteAt(int32 index) const;

	BString& operator=(const char* text) { return SetTo(text); }
	BString& operator+=(const char* text) { return Append(text); }
	BString& operator+=(const BString& text) { return Append(text); }
	BString& operator+=(char c) { fText += c; return *this; }
	bool operator==(const BString& other) const { return fText == other.fText; }
	bool operator==(const char* other) const;
	bool operator!=(const BString& other) const { return !(*this == other); }
	bool operator!=(const char* other) const { return !(*this == other); }

private:
	std::string fText;
};

#endif
