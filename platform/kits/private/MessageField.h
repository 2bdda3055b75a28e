// How a BMessage keeps a field's values, for the files of its implementation
// (Message.cpp, the fields; MessageFlatten.cpp, their flattened form).
#ifndef TW_MESSAGE_FIELD_H
#define TW_MESSAGE_FIELD_H

#include "Message.h"
#include "SupportDefs.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace tw {

// The longest field name, as AddData takes it and the reader accepts it.
const uint32 kMaxNameLength = 255;

// The size of each value of a fixed-size type; 0 for types stored with a
// length before every value.
inline size_t fixed_size(type_code type)
{
	switch (type) {
		case B_BOOL_TYPE:
			return 1;
		case B_INT32_TYPE:
		case B_FLOAT_TYPE:
			return 4;
		case B_INT64_TYPE:
		case B_POINTER_TYPE:
			return 8;
		case B_RECT_TYPE:
			return 16;
		default:
			return 0;
	}
}

} // namespace tw

// A field keeps its values one after another in one buffer: a settings file of
// a million one-byte values costs a megabyte, not a heap block per value. The
// values of a fixed-size type are found by their index alone; those of other
// types by the offset where each one starts.
struct BMessage::Field {
	std::string name;
	type_code type;
	std::vector<uint8> data;
	std::vector<uint32> offsets;

	Field(const char* fieldName, type_code fieldType)
		: name(fieldName), type(fieldType), fixed(tw::fixed_size(fieldType)) {}

	size_t Count() const { return fixed != 0 ? data.size() / fixed : offsets.size(); }

	const uint8* Value(size_t index, size_t* size) const
	{
		if (fixed != 0) {
			*size = fixed;
			return data.data() + index * fixed;
		}
		size_t end = index + 1 < offsets.size() ? offsets[index + 1] : data.size();
		*size = end - offsets[index];
		return data.data() + offsets[index];
	}

	// False when the field would outgrow what its offsets can address.
	bool Append(const uint8* bytes, size_t size)
	{
		if (data.size() + size > UINT32_MAX)
			return false;
		if (fixed == 0)
			offsets.push_back(static_cast<uint32>(data.size()));
		data.insert(data.end(), bytes, bytes + size);
		return true;
	}

	void Erase(size_t index)
	{
		size_t size;
		const uint8* value = Value(index, &size);
		size_t start = static_cast<size_t>(value - data.data());
		data.erase(data.begin() + static_cast<long>(start),
			data.begin() + static_cast<long>(start + size));
		if (fixed != 0)
			return;
		offsets.erase(offsets.begin() + static_cast<long>(index));
		for (size_t i = index; i < offsets.size(); i++)
			offsets[i] -= static_cast<uint32>(size);
	}

	size_t fixed;
};

#endif
