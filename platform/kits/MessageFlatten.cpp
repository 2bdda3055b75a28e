// BMessage's flattened form (docs/message-format.md): Flatten writes it,
// Unflatten reads it back, within limits that hold against damaged input.
#include "Message.h"
#include "MessageField.h"

#include "DataIO.h"

#include <stdint.h>
#include <string.h>

#include <string_view>
#include <unordered_map>

using tw::fixed_size;
using tw::kMaxNameLength;

namespace {

// Limits of the reader, so that a damaged or hostile file cannot make it
// allocate without bound. Real settings files are far below them.
const uint32 kMagic = 0x464D5754; // "TWMF" as little-endian bytes
const uint32 kVersion = 1;
const uint32 kMaxFields = 1 << 16;
const uint32 kMaxValues = 1 << 24;
const uint32 kMaxValueSize = 1 << 24;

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

} // namespace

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
