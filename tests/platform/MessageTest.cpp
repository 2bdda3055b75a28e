// Messages: typed multi-valued fields, and the flattened form that the
// settings file is made of.
#include <DataIO.h>
#include <Message.h>

#include <gtest/gtest.h>

#include <string.h>

namespace {

BMessage settings_like()
{
	BMessage message(0);
	message.AddRect("winrect", BRect(100, 120, 900, 600));
	const char* volumes[] = {"Data", "Data", "My Stick"};
	for (int i = 0; i < 3; i++) {
		message.AddString("vol", volumes[i]);
		message.AddString("target", i == 1 ? "" : "/mnt/target with blank");
		message.AddString("link", "/home/u/link");
		message.AddString("launch", i == 2 ? "echo 'hi' &" : "");
		message.AddBool("active", i != 1);
	}
	message.AddFloat("scrollbar", 20);
	return message;
}

std::vector<uint8> flatten(const BMessage& message)
{
	BMallocIO out;
	EXPECT_EQ(message.Flatten(&out), B_OK);
	const uint8* bytes = static_cast<const uint8*>(out.Buffer());
	return std::vector<uint8>(bytes, bytes + out.BufferLength());
}

} // namespace

TEST(Message, FindByNameAndIndexLeavesOutputAloneOnError)
{
	BMessage message = settings_like();
	const char* text = "untouched";
	EXPECT_EQ(message.FindString("vol", 2, &text), B_OK);
	EXPECT_STREQ(text, "My Stick");
	text = "untouched";
	EXPECT_EQ(message.FindString("vol", 3, &text), B_BAD_INDEX);
	EXPECT_EQ(message.FindString("nothing", &text), B_NAME_NOT_FOUND);
	EXPECT_EQ(message.FindString("active", &text), B_BAD_TYPE);
	EXPECT_STREQ(text, "untouched");

	bool active = true;
	EXPECT_EQ(message.FindBool("active", 1, &active), B_OK);
	EXPECT_FALSE(active);
	BRect frame;
	EXPECT_EQ(message.FindRect("winrect", &frame), B_OK);
	EXPECT_EQ(frame, BRect(100, 120, 900, 600));
	float value = -1;
	EXPECT_EQ(message.FindFloat("scrollbar", &value), B_OK);
	EXPECT_EQ(value, 20);
	EXPECT_EQ(message.AddBool("vol", true), B_BAD_TYPE);
}

TEST(Message, RemoveDataShiftsLaterValuesDown)
{
	BMessage message = settings_like();
	ASSERT_EQ(message.RemoveData("vol", 0), B_OK);
	const char* text;
	ASSERT_EQ(message.FindString("vol", 0, &text), B_OK);
	EXPECT_STREQ(text, "Data");
	ASSERT_EQ(message.FindString("vol", 1, &text), B_OK);
	EXPECT_STREQ(text, "My Stick");
	EXPECT_EQ(message.RemoveData("vol", 2), B_BAD_INDEX);
	EXPECT_EQ(message.RemoveData("vol", 0), B_OK);
	EXPECT_EQ(message.RemoveData("vol", 0), B_OK);
	EXPECT_FALSE(message.HasName("vol"));
	EXPECT_EQ(message.RemoveData("vol", 0), B_NAME_NOT_FOUND);
}

TEST(Message, RemoveDataInTheMiddleKeepsEveryOtherValueWhole)
{
	// Values of one field share one buffer: removing one must leave each of
	// the others with its own bytes and size, for fixed-size types as for
	// types with a length.
	BMessage message;
	const char* texts[] = {"", "a", "longer text", "", "z"};
	for (const char* text : texts)
		message.AddString("s", text);
	for (int32 i = 0; i < 5; i++)
		message.AddInt32("n", i * 1000);
	ASSERT_EQ(message.RemoveData("s", 2), B_OK);
	ASSERT_EQ(message.RemoveData("s", 0), B_OK);
	ASSERT_EQ(message.RemoveData("n", 3), B_OK);

	const char* left[] = {"a", "", "z"};
	for (int32 i = 0; i < 3; i++) {
		const void* data;
		ssize_t size;
		ASSERT_EQ(message.FindData("s", B_STRING_TYPE, i, &data, &size), B_OK);
		EXPECT_EQ(size, static_cast<ssize_t>(strlen(left[i]) + 1)) << i;
		EXPECT_STREQ(static_cast<const char*>(data), left[i]) << i;
	}
	const int32 numbers[] = {0, 1000, 2000, 4000};
	for (int32 i = 0; i < 4; i++) {
		int32 value = -1;
		ASSERT_EQ(message.FindInt32("n", i, &value), B_OK);
		EXPECT_EQ(value, numbers[i]) << i;
	}
	EXPECT_EQ(message.FindInt32("n", 4, nullptr), B_BAD_INDEX);
	// Added again after removals, and through a flatten and back.
	message.AddString("s", "new");
	std::vector<uint8> bytes = flatten(message);
	BMallocIO in(bytes.data(), bytes.size());
	BMessage read;
	ASSERT_EQ(read.Unflatten(&in), B_OK);
	const char* text;
	ASSERT_EQ(read.FindString("s", 3, &text), B_OK);
	EXPECT_STREQ(text, "new");
	ASSERT_EQ(read.FindString("s", 1, &text), B_OK);
	EXPECT_STREQ(text, "");
}

TEST(Message, FlattenRoundTripKeepsCodeFieldsAndOrder)
{
	BMessage message = settings_like();
	message.what = 0x61626F75;
	std::vector<uint8> bytes = flatten(message);

	BMallocIO in(bytes.data(), bytes.size());
	BMessage read;
	ASSERT_EQ(read.Unflatten(&in), B_OK);
	EXPECT_EQ(read.what, 0x61626F75u);
	// Same fields in the same order give the same bytes.
	EXPECT_EQ(flatten(read), bytes);
	int32 count = 0;
	type_code type = 0;
	ASSERT_EQ(read.GetInfo("target", &type, &count), B_OK);
	EXPECT_EQ(type, static_cast<type_code>(B_STRING_TYPE));
	EXPECT_EQ(count, 3);
	const char* text;
	ASSERT_EQ(read.FindString("target", 1, &text), B_OK);
	EXPECT_STREQ(text, "");
}

TEST(Message, LayoutIsLittleEndianWithNamesTypesAndCounts)
{
	BMessage message(0x01020304);
	message.AddString("vol", "ab");
	message.AddBool("active", true);
	std::vector<uint8> expected = {
		'T', 'W', 'M', 'F', 1, 0, 0, 0, 4, 3, 2, 1, 2, 0, 0, 0,
		3, 0, 0, 0, 'v', 'o', 'l', 'R', 'T', 'S', 'C', 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b',
		6, 0, 0, 0, 'a', 'c', 't', 'i', 'v', 'e', 'L', 'O', 'O', 'B', 1, 0, 0, 0, 1,
	};
	EXPECT_EQ(flatten(message), expected);
}

// Every prefix of a real file: never a crash, never a value that was not in
// the file, and the fields before the cut are all there.
TEST(Message, TruncatedAtEveryOffsetKeepsWhatCameBefore)
{
	BMessage full = settings_like();
	std::vector<uint8> bytes = flatten(full);
	size_t lastValues = 0;
	for (size_t cut = 0; cut < bytes.size(); cut++) {
		BMallocIO in(bytes.data(), cut);
		BMessage read(1234);
		read.AddString("stale", "old");
		EXPECT_EQ(read.Unflatten(&in), B_BAD_DATA) << "cut at " << cut;
		EXPECT_FALSE(read.HasName("stale"));

		// What was read is a prefix of the full message, value by value.
		size_t values = 0;
		const char* fields[] = {"winrect", "vol", "target", "link", "launch", "active"};
		for (const char* name : fields) {
			int32 count = 0;
			if (read.GetInfo(name, nullptr, &count) != B_OK)
				continue;
			for (int32 i = 0; i < count; i++) {
				const void* got;
				const void* want;
				ssize_t gotSize, wantSize;
				ASSERT_EQ(read.FindData(name, B_ANY_TYPE, i, &got, &gotSize), B_OK);
				ASSERT_EQ(full.FindData(name, B_ANY_TYPE, i, &want, &wantSize), B_OK);
				ASSERT_EQ(gotSize, wantSize);
				EXPECT_EQ(memcmp(got, want, static_cast<size_t>(gotSize)), 0);
				values++;
			}
		}
		EXPECT_GE(values, lastValues) << "a longer prefix gave fewer values at " << cut;
		lastValues = values;
	}
	EXPECT_EQ(lastValues, 16u);
}

TEST(Message, DamagedInputIsRefusedWithoutHugeAllocations)
{
	struct Case {
		const char* what;
		std::vector<uint8> bytes;
	};
	const Case cases[] = {
		{"empty", {}},
		{"wrong magic", {'X', 'W', 'M', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
		{"future version", {'T', 'W', 'M', 'F', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
		{"name longer than allowed",
			{'T', 'W', 'M', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
		{"string claiming 16 MiB",
			{'T', 'W', 'M', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'v',
				'R', 'T', 'S', 'C', 1, 0, 0, 0, 0, 0, 0, 1}},
		{"four billion values",
			{'T', 'W', 'M', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'v',
				'L', 'O', 'O', 'B', 0xFF, 0xFF, 0xFF, 0xFF, 1}},
		{"any-type field",
			{'T', 'W', 'M', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'v',
				'T', 'Y', 'N', 'A', 1, 0, 0, 0, 0, 0, 0, 0}},
	};
	for (const Case& c : cases) {
		BMallocIO in(c.bytes.data(), c.bytes.size());
		BMessage read;
		EXPECT_EQ(read.Unflatten(&in), B_BAD_DATA) << c.what;
		EXPECT_TRUE(read.IsEmpty()) << c.what;
	}
}

TEST(Message, PrintToStreamShowsEveryValue)
{
	BMessage message(0x6E657769);
	message.AddString("vol", "Data");
	message.AddString("vol", "Other");
	message.AddBool("active", true);
	message.AddInt32("opcode", 4);
	testing::internal::CaptureStdout();
	message.PrintToStream();
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"BMessage('newi') {\n"
		"        vol[0] = string(\"Data\", 5 bytes)\n"
		"        vol[1] = string(\"Other\", 6 bytes)\n"
		"        active = bool(true)\n"
		"        opcode = int32(4 or 0x4)\n"
		"}\n");
}

namespace {

// Builds flattened input by hand, field by field, for layouts Flatten never
// writes (a name twice, a cut inside a field).
struct RawMessage {
	std::vector<uint8> bytes;

	explicit RawMessage(uint32 fieldCount)
	{
		Put32(0x464D5754);
		Put32(1);
		Put32(0);
		Put32(fieldCount);
	}
	void Put32(uint32 value)
	{
		for (int i = 0; i < 4; i++)
			bytes.push_back(static_cast<uint8>(value >> (8 * i)));
	}
	void Header(const std::string& name, type_code type, uint32 count)
	{
		Put32(static_cast<uint32>(name.size()));
		bytes.insert(bytes.end(), name.begin(), name.end());
		Put32(type);
		Put32(count);
	}
	void String(const std::string& text)
	{
		Put32(static_cast<uint32>(text.size()));
		bytes.insert(bytes.end(), text.begin(), text.end());
	}
	status_t Read(BMessage* into) const
	{
		BMallocIO in(bytes.data(), bytes.size());
		return into->Unflatten(&in);
	}
};

} // namespace

// The reader finds fields by name in a table of its own rather than through
// AddData: a name that comes back adds to its field, another type for it is
// damage, a field is there only with a complete value, and many fields are
// each found again.
TEST(Message, RepeatedCutAndManyFieldsReadAsAddDataWouldKeepThem)
{
	{
		RawMessage raw(3);
		raw.Header("vol", B_STRING_TYPE, 1);
		raw.String("first");
		raw.Header("active", B_BOOL_TYPE, 1);
		raw.bytes.push_back(1);
		raw.Header("vol", B_STRING_TYPE, 1);
		raw.String("second");
		BMessage read;
		ASSERT_EQ(raw.Read(&read), B_OK);
		int32 count = 0;
		ASSERT_EQ(read.GetInfo("vol", nullptr, &count), B_OK);
		EXPECT_EQ(count, 2);
		const char* text;
		ASSERT_EQ(read.FindString("vol", 1, &text), B_OK);
		EXPECT_STREQ(text, "second");
		EXPECT_EQ(read.CountNames(), 2);
	}
	{
		RawMessage raw(2);
		raw.Header("vol", B_STRING_TYPE, 1);
		raw.String("kept");
		raw.Header("vol", B_BOOL_TYPE, 1);
		raw.bytes.push_back(1);
		BMessage read;
		EXPECT_EQ(raw.Read(&read), B_BAD_DATA);
		int32 count = 0;
		type_code type = 0;
		ASSERT_EQ(read.GetInfo("vol", &type, &count), B_OK);
		EXPECT_EQ(type, static_cast<type_code>(B_STRING_TYPE));
		EXPECT_EQ(count, 1);
	}
	{
		// Cut inside the first value of the second field: the field is not
		// there, and what was read flattens to a file that reads back whole.
		RawMessage raw(2);
		raw.Header("vol", B_STRING_TYPE, 1);
		raw.String("kept");
		raw.Header("target", B_STRING_TYPE, 2);
		raw.Put32(10);
		raw.bytes.push_back('/');
		BMessage read;
		EXPECT_EQ(raw.Read(&read), B_BAD_DATA);
		EXPECT_FALSE(read.HasName("target"));
		std::vector<uint8> again = flatten(read);
		BMallocIO in(again.data(), again.size());
		BMessage reread;
		EXPECT_EQ(reread.Unflatten(&in), B_OK);
		EXPECT_EQ(flatten(reread), again);
	}
	{
		const uint32 kFields = 1 << 16;
		RawMessage raw(kFields);
		for (uint32 f = 0; f < kFields; f++) {
			raw.Header("f" + std::to_string(f), B_INT32_TYPE, 1);
			raw.Put32(f);
		}
		BMessage read;
		ASSERT_EQ(raw.Read(&read), B_OK);
		EXPECT_EQ(read.CountNames(), static_cast<int32>(kFields));
		for (uint32 f = 0; f < kFields; f += 4099) {
			int32 value = -1;
			ASSERT_EQ(read.FindInt32(("f" + std::to_string(f)).c_str(), &value), B_OK);
			EXPECT_EQ(value, static_cast<int32>(f));
		}
	}
}
