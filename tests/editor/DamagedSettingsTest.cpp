// The editor's first save over a settings file that did not read whole: a
// copy of the file as it was opened is kept beside it first, under the first
// free name of Halvorn.Tarnwick.damaged, .damaged.2, ...; files that read
// cleanly, empty ones and missing ones are saved over without a copy.
#include "TW_window.h"

#include "TW_settings.h"
#include "TempDir.h"

#include <Message.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

class DamagedSettingsTest : public ::testing::Test {
protected:
	void SetUp() override { setenv("XDG_CONFIG_HOME", fDir.Path().c_str(), 1); }
	void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

	// The bytes of a settings file with three rules, as the editor writes it.
	std::string GoodFile()
	{
		BMessage settings;
		settings.AddRect("winrect", BRect(100, 100, 900, 580));
		for (const char* volume : {"One", "Two", "Three"}) {
			settings.AddString("vol", volume);
			settings.AddString("target", "/t");
			settings.AddString("link", "/l");
			settings.AddString("launch", "");
			settings.AddBool("active", true);
		}
		settings.AddFloat("scrollbar", 0);
		EXPECT_EQ(SaveSettings(settings), B_OK);
		return Read(kSettingsName);
	}

	std::string Read(const std::string& leaf) const
	{
		std::ifstream in(fDir / leaf, std::ios::binary);
		std::stringstream bytes;
		bytes << in.rdbuf();
		return bytes.str();
	}

	void Write(const std::string& leaf, const std::string& bytes) const
	{
		std::ofstream(fDir / leaf, std::ios::binary | std::ios::trunc) << bytes;
	}

	// The names in the settings directory other than the settings file and
	// the lock its writers take turns with.
	std::vector<std::string> Others() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(fDir.Path())) {
			std::string name = entry.path().filename();
			if (name != kSettingsName && name != std::string(kSettingsName) + ".lock")
				names.push_back(name);
		}
		std::sort(names.begin(), names.end());
		return names;
	}

	TempDir fDir;
};

TEST_F(DamagedSettingsTest, ACopyIsKeptOnlyOfAFileThatHeldMoreThanItGave)
{
	const std::string good = GoodFile();
	static const struct {
		const char* what;
		// The file's bytes from the good file: its first `keep` bytes (all
		// when negative), or none at all when missing.
		bool missing;
		long keep;
		const char* garbage;
		bool copied;
	} kCases[] = {
		{"no file", true, 0, "", false},
		{"a file that reads whole", false, -1, "", false},
		{"an empty file", false, 0, "", false},
		{"a file cut inside its header", false, 6, "", true},
		{"a file cut in half", false, static_cast<long>(good.size() / 2), "", true},
		{"a file one byte short", false, static_cast<long>(good.size() - 1), "", true},
		{"a file that is not a settings file", false, 0, "#!/bin/sh\necho hi\n", true},
	};
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.what);
		std::filesystem::remove_all(fDir.Path());
		std::filesystem::create_directory(fDir.Path());
		std::string bytes = test.keep < 0 ? good : good.substr(0, test.keep);
		bytes += test.garbage;
		if (!test.missing)
			Write(kSettingsName, bytes);

		auto window = std::make_unique<TW_window>();
		testing::internal::CaptureStderr();
		EXPECT_EQ(window->Save(), B_OK);
		std::string said = testing::internal::GetCapturedStderr();

		if (test.copied) {
			ASSERT_EQ(Others(), std::vector<std::string>{"Halvorn.Tarnwick.damaged"});
			EXPECT_EQ(Read("Halvorn.Tarnwick.damaged"), bytes);
			EXPECT_EQ(std::filesystem::status(fDir / "Halvorn.Tarnwick.damaged").permissions(),
				std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
			EXPECT_NE(said.find(fDir / "Halvorn.Tarnwick.damaged"), std::string::npos) << said;
		} else {
			EXPECT_TRUE(Others().empty());
			EXPECT_EQ(said, "");
		}
		// What was saved reads whole, and the next save copies nothing more.
		BMessage saved;
		EXPECT_EQ(LoadSettings(&saved), B_OK);
		testing::internal::CaptureStderr();
		EXPECT_EQ(window->Save(), B_OK);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		EXPECT_EQ(Others().size(), test.copied ? 1u : 0u);
	}
}

TEST_F(DamagedSettingsTest, EarlierCopiesKeepTheirNamesAndTheNextNumberIsTaken)
{
	const std::string cut = GoodFile().substr(0, 40);
	Write("Halvorn.Tarnwick.damaged", "first");
	Write("Halvorn.Tarnwick.damaged.2", "second");
	Write(kSettingsName, cut);
	auto window = std::make_unique<TW_window>();
	testing::internal::CaptureStderr();
	EXPECT_EQ(window->Save(), B_OK);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(Read("Halvorn.Tarnwick.damaged"), "first");
	EXPECT_EQ(Read("Halvorn.Tarnwick.damaged.2"), "second");
	EXPECT_EQ(Read("Halvorn.Tarnwick.damaged.3"), cut);
}

TEST_F(DamagedSettingsTest, TheCopyIsOfTheFileAsOpenedEvenWhenAnotherWriterReplacedIt)
{
	const std::string good = GoodFile();
	const std::string cut = good.substr(0, good.size() / 3);
	Write(kSettingsName, cut);
	auto window = std::make_unique<TW_window>();
	// tarnwick-rules, say, writes a whole new file while the window is open.
	Write("replacement", good);
	std::filesystem::rename(fDir / "replacement", fDir / kSettingsName);
	testing::internal::CaptureStderr();
	EXPECT_EQ(window->Save(), B_OK);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(Read("Halvorn.Tarnwick.damaged"), cut);
}

} // namespace
