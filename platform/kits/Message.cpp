// BMessage: named, typed, multi-valued fields in insertion order, and their
// flattened form (docs/message-format.md).
#include "Message.h"

#include "DataIO.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string_view>
#include <unordered_map>

namespace {

// Limits of the reader, so that a damaged or hostile file cannot make it
// allocate without bound. Real settings files are far below them.
const uint32 kMagic = 0x464D5754; // "TWMF" as little-endian bytes
const uint32 kVersion = 1;
const uint32 kMaxNameLength = 255;
const uint32 kMaxFields = 1 << 16;
const uint32 kMaxValues = 1 << 24;
const uint32 kMaxValueSize = 1 << 24;

// The size of each value of a fixed-size type; 0 for types stored with a
// length before every value.
size_t fixed_size(type_code type)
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

void put32(std::vector<uint8>& out, uint32 value)
{
	for (int i = 0; i < 4; i++)
		out.push_back(static_cast<uint8>(value >> (8 * i)));
}

uint32 get32(const uint8* bytes)
{
	return uint32(bytes[0]) | uint32(bytes[1]) << 8 | uint32(bytes[2]) << 16
		| uint32(bytes[3]) << 24;
}

// Values are kept in host order in memory and written little-endian: on a
// little-endian host both are the same bytes, which is all this layout needs
// to check.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	"the flattened layout is written for little-endian hosts");

// Reads exactly size bytes; false at the end of the stream or on an error.
bool read_exactly(BDataIO* stream, void* buffer, size_t size)
{
	uint8* at = static_cast<uint8*>(buffer);
	while (size > 0) {
		ssize_t count = stream->Read(at, size);
		if (count <= 0)
			return false;
		at += count;
		size -= static_cast<size_t>(count);
	}
	return true;
}

bool read32(BDataIO* stream, uint32* value)
{
	uint8 bytes[4];
	if (!read_exactly(stream, bytes, sizeof(bytes)))
		return false;
	*value = get32(bytes);
	return true;
}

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
		: name(fieldName), type(fieldType), fixed(fixed_size(fieldType)) {}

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

BMessage::BMessage() = default;

BMessage::BMessage(uint32 what)
	: what(what)
{
}

BMessage::BMessage(const BMessage& other)
	: what(other.what)
{
	for (const auto& field : other.fFields)
		fFields.push_back(std::make_unique<Field>(*field));
}

BMessage& BMessage::operator=(const BMessage& other)
{
	if (this != &other) {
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

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t size)
{
	if (name == nullptr || name[0] == '\0' || strlen(name) > kMaxNameLength || size < 0
		|| (data == nullptr && size > 0) || type == B_ANY_TYPE)
		return B_BAD_VALUE;
	size_t fixed = fixed_size(type);
	if (fixed != 0 && static_cast<size_t>(size) != fixed)
		return B_BAD_VALUE;
	// A string value always carries its terminating zero.
	if (type == B_STRING_TYPE
		&& (size == 0 || static_cast<const char*>(data)[size - 1] != '\0'))
		return B_BAD_VALUE;

	Field* field = FindField(name);
	if (field != nullptr && field->type != type)
		return B_BAD_TYPE;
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
	if (size != nullptr)
		*size = static_cast<ssize_t>(foundSize);
	return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
	for (auto it = fFields.begin(); it != fFields.end(); ++it) {
		Field& field = **it;
		if (field.name != (name != nullptr ? name : ""))
			continue;
		if (index < 0 || static_cast<size_t>(index) >= field.Count())
			return B_BAD_INDEX;
		field.Erase(static_cast<size_t>(index));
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
	return AddData(name, B_POINTER_TYPE, &value, sizeof(value));
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const
{
	const void* data;
	size_t size;
	status_t status = FindValue(name, B_BOOL_TYPE, index, &data, &size);
	if (status == B_OK)
		*value = *static_cast<const uint8*>(data) != 0;
	return status;
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	const void* data;
	size_t size;
	status_t status = FindValue(name, B_INT32_TYPE, index, &data, &size);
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

status_t BMessage::Flatten(BDataIO* stream, ssize_t* size) const
{
	if (stream == nullptr)
		return B_BAD_VALUE;
	std::vector<uint8> out;
	put32(out, kMagic);
	put32(out, kVersion);
	put32(out, what);
	put32(out, static_cast<uint32>(fFields.size()));
	for (const auto& field : fFields) {
		put32(out, static_cast<uint32>(field->name.size()));
		out.insert(out.end(), field->name.begin(), field->name.end());
		put32(out, field->type);
		size_t count = field->Count();
		put32(out, static_cast<uint32>(count));
		for (size_t i = 0; i < count; i++) {
			size_t length;
			const uint8* value = field->Value(i, &length);
			// Strings are written without their terminating zero.
			if (field->type == B_STRING_TYPE && length > 0)
				length--;
			if (field->fixed == 0)
				put32(out, static_cast<uint32>(length));
			out.insert(out.end(), value, value + length);
		}
	}
	ssize_t written = stream->Write(out.data(), out.size());
	if (written < 0)
		return static_cast<status_t>(written);
	if (static_cast<size_t>(written) != out.size())
		return B_IO_ERROR;
	if (size != nullptr)
		*size = written;
	return B_OK;
}

status_t BMessage::Unflatten(BDataIO* stream)
{
	if (stream == nullptr)
		return B_BAD_VALUE;
	MakeEmpty();
	what = 0;
	// The fields' buffers grow by doubling while they are read; what is kept
	// afterwards is only what they hold.
	auto finish_reading = [this](status_t status) {
		for (auto& field : fFields) {
			field->data.shrink_to_fit();
			field->offsets.shrink_to_fit();
		}
		return status;
	};

	uint32 magic, version, code, fieldCount;
	if (!read32(stream, &magic) || magic != kMagic || !read32(stream, &version)
		|| version != kVersion || !read32(stream, &code))
		return B_BAD_DATA;
	what = code;
	if (!read32(stream, &fieldCount) || fieldCount > kMaxFields)
		return B_BAD_DATA;

	// The fields read so far by name: looking each one up in the list, as
	// AddData does, would make a file of many fields cost time quadratic in
	// their number (65,536 one-value fields took 19 s).
	std::unordered_map<std::string_view, Field*> byName;
	for (uint32 f = 0; f < fieldCount; f++) {
		uint32 nameLength, type, count;
		if (!read32(stream, &nameLength) || nameLength == 0 || nameLength > kMaxNameLength)
			return finish_reading(B_BAD_DATA);
		char name[kMaxNameLength + 1];
		if (!read_exactly(stream, name, nameLength))
			return finish_reading(B_BAD_DATA);
		name[nameLength] = '\0';
		if (strlen(name) != nameLength || !read32(stream, &type) || type == B_ANY_TYPE
			|| !read32(stream, &count) || count == 0 || count > kMaxValues)
			return finish_reading(B_BAD_DATA);

		// A name seen before adds to that field, as AddData would, and must
		// keep its type.
		auto known = byName.find(std::string_view(name, nameLength));
		Field* field = known != byName.end() ? known->second : nullptr;
		if (field != nullptr && field->type != type)
			return finish_reading(B_BAD_DATA);

		// Each value is read straight into the field's buffer, in pieces, so
		// that a length that lies costs no more memory than the stream
		// really holds. The field appears with its first complete value, so
		// a field cut before any is not kept empty.
		std::unique_ptr<Field> pending;
		if (field == nullptr) {
			pending = std::make_unique<Field>(name, type);
			field = pending.get();
		}
		const size_t kPiece = 64 * 1024;
		size_t fixed = fixed_size(type);
		for (uint32 v = 0; v < count; v++) {
			uint32 length = static_cast<uint32>(fixed);
			if (fixed == 0 && (!read32(stream, &length) || length > kMaxValueSize))
				return finish_reading(B_BAD_DATA);
			size_t start = field->data.size();
			size_t stored = length + (type == B_STRING_TYPE ? 1 : 0);
			if (start + stored > UINT32_MAX)
				return finish_reading(B_BAD_DATA);
			for (size_t done = 0; done < length; ) {
				size_t piece = length - done < kPiece ? length - done : kPiece;
				field->data.resize(start + done + piece);
				if (!read_exactly(stream, field->data.data() + start + done, piece)) {
					field->data.resize(start);
					return finish_reading(B_BAD_DATA);
				}
				done += piece;
			}
			if (type == B_STRING_TYPE)
				field->data.push_back('\0');
			if (fixed == 0)
				field->offsets.push_back(static_cast<uint32>(start));
			if (pending != nullptr) {
				fFields.push_back(std::move(pending));
				byName.emplace(field->name, field);
			}
		}
	}
	return finish_reading(B_OK);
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
					printf("string(\"%s\", %zu bytes)\n",
						reinterpret_cast<const char*>(value), size);
					break;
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
