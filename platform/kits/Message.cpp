// BMessage: named, typed, multi-valued fields in insertion order. Their
// flattened form is MessageFlatten.cpp.
#include "Message.h"
#include "MessageField.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

using tw::fixed_size;
using tw::kMaxNameLength;

namespace {

// Splits the code into four characters, highest byte first, and prints them in quotes only when
// all four are printable; otherwise it prints hex. So 0x41424344 shows as 'ABCD' and 1 shows as
// 0x1.
void print_code(uint32 code)
{
	char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
	bool printable = true;
	for (char c : chars)
		printable = printable && isprint(static_cast<unsigned char>(c));
	if (printable)
		printf("'%c%c%c%c'", chars[0], chars[1], chars[2], chars[3]);
	else
		printf("0x%x", code);
}

} // namespace

BMessage::BMessage() = default;

BMessage::BMessage(uint32 what)
	: what(what)
{
}

// The message owns its fields through unique pointers, so each field is cloned; later changes to
// one message's fields do not reach the other's.
BMessage::BMessage(const BMessage& other)
	: what(other.what)
{
	for (const auto& field : other.fFields)
		fFields.push_back(std::make_unique<Field>(*field));
}

BMessage& BMessage::operator=(const BMessage& other)
{
	if (this != &other) {
		// The copy is complete before this message is touched. If an allocation throws while
		// copying, the old contents are still whole, and the move that follows cannot throw.
		BMessage copy(other);
		*this = std::move(copy);
	}
	return *this;
}

BMessage::BMessage(BMessage&& other) noexcept = default;
BMessage& BMessage::operator=(BMessage&& other) noexcept = default;
BMessage::~BMessage() = default;

BMessage::Field* BMessage::FindField(const char* name)
{
	// Casting const away is sound here because this overload is called only on a message that is
	// not const. It keeps the search itself in one place.
	return const_cast<Field*>(static_cast<const BMessage*>(this)->FindField(name));
}

const BMessage::Field* BMessage::FindField(const char* name) const
{
	if (name == nullptr)
		return nullptr;
	// The first letter tells most names apart without a length and a compare:
	// walks over a thousand rules look two fields up for every rule.
	for (const auto& field : fFields) {
		if (field->name[0] == name[0] && field->name == name)
			return field.get();
	}
	return nullptr;
}

// The typed Add methods all end here, so the rules for names, types and sizes are kept in one
// place. Adding to an existing name appends another value to its field; a new name goes to the end
// of the field list.
status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t size)
{
	// The order matters: the name is tested for null before it is read, and a negative size is
	// refused before the casts to size_t below. B_ANY_TYPE is the wildcard of the lookups, so it
	// cannot be the type of a stored field.
	if (name == nullptr || name[0] == '\0' || strlen(name) > kMaxNameLength || size < 0
		|| (data == nullptr && size > 0) || type == B_ANY_TYPE)
		return B_BAD_VALUE;
	// Zero means the type has no fixed size, and then any length passes this test.
	size_t fixed = fixed_size(type);
	if (fixed != 0 && static_cast<size_t>(size) != fixed)
		return B_BAD_VALUE;
	// A string value always carries its terminating zero.
	if (type == B_STRING_TYPE
		&& (size == 0 || static_cast<const char*>(data)[size - 1] != '\0'))
		return B_BAD_VALUE;

	Field* field = FindField(name);
	// All values under one name share one type, which is why a lookup can check the type once for
	// the field rather than for each value.
	if (field != nullptr && field->type != type)
		return B_BAD_TYPE;
	// Owns a new field until its first value is in. If Append fails, the field is destroyed on
	// return and the message never holds a field without values.
	std::unique_ptr<Field> added;
	if (field == nullptr) {
		added = std::make_unique<Field>(name, type);
		field = added.get();
	}
	if (!field->Append(static_cast<const uint8*>(data), static_cast<size_t>(size)))
		return B_NO_MEMORY;
	if (added != nullptr)
		fFields.push_back(std::move(added));
	return B_OK;
}

// The Find methods share this lookup. It checks name, then type, then index, so a wrong type is
// reported even when the index is wrong too. The outputs are written only on success.
status_t BMessage::FindValue(const char* name, type_code type, int32 index, const void** data,
	size_t* size) const
{
	const Field* field = FindField(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (type != B_ANY_TYPE && field->type != type)
		return B_BAD_TYPE;
	if (index < 0 || static_cast<size_t>(index) >= field->Count())
		return B_BAD_INDEX;
	*data = field->Value(static_cast<size_t>(index), size);
	return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
	ssize_t* size) const
{
	const void* found;
	size_t foundSize;
	status_t status = FindValue(name, type, index, &found, &foundSize);
	if (status != B_OK)
		return status;
	*data = found;
	// The size is optional, but data must point to a place for the result.
	if (size != nullptr)
		*size = static_cast<ssize_t>(foundSize);
	return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
	// Walks the list itself instead of calling FindField, because erasing needs the iterator.
	for (auto it = fFields.begin(); it != fFields.end(); ++it) {
		Field& field = **it;
		// A null name is compared as an empty one, since a string must not be compared with a null
		// pointer.
		if (field.name != (name != nullptr ? name : ""))
			continue;
		if (index < 0 || static_cast<size_t>(index) >= field.Count())
			return B_BAD_INDEX;
		field.Erase(static_cast<size_t>(index));
		// Removing the last value removes the name as well, so HasName and CountNames stop
		// counting it. The reference field dangles after this erase, so nothing may use it.
		if (field.Count() == 0)
			fFields.erase(it);
		return B_OK;
	}
	return B_NAME_NOT_FOUND;
}

status_t BMessage::RemoveName(const char* name)
{
	for (auto it = fFields.begin(); it != fFields.end(); ++it) {
		if ((*it)->name == (name != nullptr ? name : "")) {
			fFields.erase(it);
			return B_OK;
		}
	}
	return B_NAME_NOT_FOUND;
}

status_t BMessage::MakeEmpty()
{
	// Only the fields go; what keeps its value.
	fFields.clear();
	return B_OK;
}

status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
	const Field* field = FindField(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (type != nullptr)
		*type = field->type;
	if (count != nullptr)
		*count = static_cast<int32>(field->Count());
	return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** name,
	type_code* typeFound, int32* count) const
{
	if (index < 0)
		return B_BAD_INDEX;
	for (const auto& field : fFields) {
		if (type != B_ANY_TYPE && field->type != type)
			continue;
		// The index counts only fields of the wanted type. With fields of type int32, string and
		// int32, asking for B_INT32_TYPE at index 1 passes over the first, ignores the string and
		// reports the third.
		if (index-- > 0)
			continue;
		if (name != nullptr)
			*name = field->name.c_str();
		if (typeFound != nullptr)
			*typeFound = field->type;
		if (count != nullptr)
			*count = static_cast<int32>(field->Count());
		return B_OK;
	}
	return B_BAD_INDEX;
}

int32 BMessage::CountNames(type_code type) const
{
	int32 count = 0;
	for (const auto& field : fFields) {
		if (type == B_ANY_TYPE || field->type == type)
			count++;
	}
	return count;
}

bool BMessage::HasName(const char* name) const
{
	return FindField(name) != nullptr;
}

bool BMessage::IsEmpty() const
{
	return fFields.empty();
}

status_t BMessage::AddBool(const char* name, bool value)
{
	// Stored as one byte holding 0 or 1, whatever size the compiler gives bool. FindBool takes any
	// nonzero byte as true.
	uint8 byte = value ? 1 : 0;
	return AddData(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddInt32(const char* name, int32 value)
{
	return AddData(name, B_INT32_TYPE, &value, sizeof(value));
}

status_t BMessage::AddFloat(const char* name, float value)
{
	return AddData(name, B_FLOAT_TYPE, &value, sizeof(value));
}

status_t BMessage::AddRect(const char* name, BRect value)
{
	// The order left, top, right, bottom is the stored layout; FindRect and PrintToStream read the
	// sides back in the same order.
	float sides[4] = {value.left, value.top, value.right, value.bottom};
	return AddData(name, B_RECT_TYPE, sides, sizeof(sides));
}

status_t BMessage::AddString(const char* name, const char* value)
{
	if (value == nullptr)
		value = "";
	// Stored with its terminating zero, so that FindString can hand out the
	// value in place.
	return AddData(name, B_STRING_TYPE, value, static_cast<ssize_t>(strlen(value) + 1));
}

status_t BMessage::AddString(const char* name, const BString& value)
{
	return AddString(name, value.String());
}

status_t BMessage::AddPointer(const char* name, const void* value)
{
	// The address of the parameter is passed, so the stored bytes are the pointer itself and not
	// what it points to. The message takes no ownership of the target.
	return AddData(name, B_POINTER_TYPE, &value, sizeof(value));
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const
{
	const void* data;
	size_t size;
	status_t status = FindValue(name, B_BOOL_TYPE, index, &data, &size);
	// On failure the caller's variable is left alone, so a default set before the call survives.
	// The other typed Find methods do the same.
	if (status == B_OK)
		*value = *static_cast<const uint8*>(data) != 0;
	return status;
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	const void* data;
	size_t size;
	status_t status = FindValue(name, B_INT32_TYPE, index, &data, &size);
	// Copied bytewise because a value inside a field need not be aligned for its type.
	if (status == B_OK)
		memcpy(value, data, sizeof(*value));
	return status;
}

status_t BMessage::FindFloat(const char* name, int32 index, float* value) const
{
	const void* data;
	size_t size;
	status_t status = FindValue(name, B_FLOAT_TYPE, index, &data, &size);
	if (status == B_OK)
		memcpy(value, data, sizeof(*value));
	return status;
}

status_t BMessage::FindRect(const char* name, int32 index, BRect* value) const
{
	const void* data;
	size_t size;
	status_t status = FindValue(name, B_RECT_TYPE, index, &data, &size);
	if (status == B_OK) {
		float sides[4];
		memcpy(sides, data, sizeof(sides));
		*value = BRect(sides[0], sides[1], sides[2], sides[3]);
	}
	return status;
}

// The result points into the message's own storage: the caller must not free it, nor use it after
// the value is removed or the message is destroyed.
status_t BMessage::FindString(const char* name, int32 index, const char** value) const
{
	const void* data;
	size_t size;
	status_t status = FindValue(name, B_STRING_TYPE, index, &data, &size);
	if (status != B_OK)
		return status;
	// Every stored string ends in a zero: AddString and the reader see to it.
	*value = static_cast<const char*>(data);
	return B_OK;
}

status_t BMessage::FindString(const char* name, int32 index, BString* value) const
{
	const char* text;
	status_t status = FindString(name, index, &text);
	if (status == B_OK)
		value->SetTo(text);
	return status;
}

void BMessage::PrintToStream() const
{
	printf("BMessage(");
	print_code(what);
	printf(") {\n");
	for (const auto& field : fFields) {
		size_t count = field->Count();
		for (size_t i = 0; i < count; i++) {
			size_t size;
			const uint8* value = field->Value(i, &size);
			// The index is printed only when the name has several values.
			if (count > 1)
				printf("        %s[%zu] = ", field->name.c_str(), i);
			else
				printf("        %s = ", field->name.c_str());
			switch (field->type) {
				case B_BOOL_TYPE:
					printf("bool(%s)\n", value[0] != 0 ? "true" : "false");
					break;
				case B_INT32_TYPE: {
					int32 number;
					memcpy(&number, value, sizeof(number));
					// Shown signed and as hex, so -1 reads as int32(-1 or 0xffffffff).
					printf("int32(%d or 0x%x)\n", number, static_cast<uint32>(number));
					break;
				}
				case B_FLOAT_TYPE: {
					float number;
					memcpy(&number, value, sizeof(number));
					printf("float(%.4f)\n", number);
					break;
				}
				case B_RECT_TYPE: {
					float s[4];
					memcpy(s, value, sizeof(s));
					printf("BRect(l:%.1f, t:%.1f, r:%.1f, b:%.1f)\n", s[0], s[1], s[2], s[3]);
					break;
				}
				case B_STRING_TYPE:
					// The size includes the terminating zero: "abc" is shown as 4 bytes.
					printf("string(\"%s\", %zu bytes)\n",
						reinterpret_cast<const char*>(value), size);
					break;
				// Types without a case of their own, pointers among them, show only their type
				// code and size, never their contents.
				default:
					printf("type ");
					print_code(field->type);
					printf(", %zu bytes\n", size);
					break;
			}
		}
	}
	printf("}\n");
}
