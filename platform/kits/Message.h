// A message: a 32-bit code and named fields, each holding one or more values of
// one type, kept in the order they were added. Messages are what loopers pass
// around and what the settings file stores (Flatten/Unflatten).
//
// A message is not shared between threads; PostMessage hands over a copy.
#ifndef TW_MESSAGE_H
#define TW_MESSAGE_H

#include "Rect.h"
#include "String.h"
#include "SupportDefs.h"

#include <memory>
#include <string>
#include <vector>

class BDataIO;

class BMessage {
public:
	uint32 what = 0;

	BMessage();
	explicit BMessage(uint32 what);
	BMessage(const BMessage& other);
	BMessage& operator=(const BMessage& other);
	BMessage(BMessage&& other) noexcept;
	BMessage& operator=(BMessage&& other) noexcept;
	~BMessage();

	// Fields. Index counts the values of one field from 0.
	status_t AddData(const char* name, type_code type, const void* data, ssize_t size);
	status_t FindData(const char* name, type_code type, int32 index, const void** data,
		ssize_t* size) const;
	status_t RemoveData(const char* name, int32 index = 0);
	// Removes the field with all its values.
	status_t RemoveName(const char* name);
	status_t MakeEmpty();

	// Type and number of values of a field; B_NAME_NOT_FOUND when there is none.
	status_t GetInfo(const char* name, type_code* type, int32* count = nullptr) const;
	// The index-th field among those of type (every field for B_ANY_TYPE), in
	// the order the fields were added: its name, which stays valid until the
	// message changes, its type and number of values. B_BAD_INDEX past the
	// last one.
	status_t GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
		int32* count = nullptr) const;
	int32 CountNames(type_code type = B_ANY_TYPE) const;
	bool HasName(const char* name) const;
	bool IsEmpty() const;

	status_t AddBool(const char* name, bool value);
	status_t AddInt32(const char* name, int32 value);
	status_t AddFloat(const char* name, float value);
	status_t AddRect(const char* name, BRect value);
	status_t AddString(const char* name, const char* value);
	status_t AddString(const char* name, const BString& value);
	status_t AddPointer(const char* name, const void* value);

	// The Find calls leave *value alone when they fail. What they hand out
	// points into the message and stays valid until the message changes.
	status_t FindBool(const char* name, bool* value) const { return FindBool(name, 0, value); }
	status_t FindBool(const char* name, int32 index, bool* value) const;
	status_t FindInt32(const char* name, int32* value) const { return FindInt32(name, 0, value); }
	status_t FindInt32(const char* name, int32 index, int32* value) const;
	status_t FindFloat(const char* name, float* value) const { return FindFloat(name, 0, value); }
	status_t FindFloat(const char* name, int32 index, float* value) const;
	status_t FindRect(const char* name, BRect* value) const { return FindRect(name, 0, value); }
	status_t FindRect(const char* name, int32 index, BRect* value) const;
	status_t FindString(const char* name, const char** value) const
	{
		return FindString(name, 0, value);
	}
	status_t FindString(const char* name, int32 index, const char** value) const;
	status_t FindString(const char* name, BString* value) const
	{
		return FindString(name, 0, value);
	}
	status_t FindString(const char* name, int32 index, BString* value) const;

	// Writes the whole message in the layout of docs/message-format.md.
	status_t Flatten(BDataIO* stream, ssize_t* size = nullptr) const;
	// Replaces this message with one read from the stream. On damaged or
	// truncated input it keeps the code and every value read before the damage
	// and returns B_BAD_DATA.
	status_t Unflatten(BDataIO* stream);

	void PrintToStream() const;

private:
	struct Field;
	Field* FindField(const char* name);
	const Field* FindField(const char* name) const;
	status_t FindValue(const char* name, type_code type, int32 index, const void** data,
		size_t* size) const;

	std::vector<std::unique_ptr<Field>> fFields;
};

#endif
