// The editor's rows against a rules file changed elsewhere: what stays, what
// goes, what comes, and that typed text is never lost.
#include "TW_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Rule rule(const std::string& volume, const std::string& link = "/l")
{
	Rule made;
	made.volume = volume;
	made.target = "/t";
	made.link = link;
	return made;
}

// A row as read from the file: shows its rule.
TW_row read_row(const Rule& from)
{
	TW_row row;
	row.shown = from;
	row.inFile = true;
	row.base = from;
	return row;
}

// A row as read, then changed to show link.
TW_row typed_row(const Rule& from, const std::string& link)
{
	TW_row row = read_row(from);
	row.shown.link = link;
	return row;
}

TW_row new_row(const std::string& volume)
{
	TW_row row;
	row.shown = rule(volume);
	return row;
}

// "A" for a row of the file showing A with link /l, "A*" for a row that is
// not the file's (a new rule), and ":x" after it when it shows link x.
std::string describe(const std::vector<TW_row>& rows)
{
	std::string text;
	for (const TW_row& row : rows) {
		text += text.empty() ? "" : " ";
		text += row.shown.volume + (row.inFile ? "" : "*");
		if (row.shown.link != "/l")
			text += ":" + row.shown.link;
	}
	return text;
}

TEST(MergeTest, RowsFollowTheFileAndKeepWhatWasTyped)
{
	const Rule a = rule("A"), b = rule("B"), c = rule("C"), d = rule("D");
	struct Case {
		const char* what;
		std::vector<TW_row> rows;
		std::vector<Rule> deleted;
		std::vector<Rule> file;
		const char* expected;
	};
	const Case cases[] = {
		{"nothing changed", {read_row(a), read_row(b)}, {}, {a, b}, "A B"},
		{"a rule added at the end", {read_row(a), read_row(b)}, {}, {a, b, c}, "A B C"},
		{"a rule added between", {read_row(a), read_row(b)}, {}, {a, c, b}, "A C B"},
		{"two rules added", {read_row(a)}, {}, {a, c, d}, "A C D"},
		{"a rule removed", {read_row(a), read_row(b), read_row(c)}, {}, {a, c}, "A C"},
		{"a rule changed", {read_row(a), read_row(b)}, {}, {a, rule("B", "/x")}, "A B:/x"},
		{"all rules removed", {read_row(a), read_row(b)}, {}, {}, ""},
		{"typed text stays when the rule stays", {read_row(a), typed_row(b, "/typed")}, {},
			{a, b, c}, "A B:/typed C"},
		{"typed text stays when the rule went", {typed_row(a, "/typed"), read_row(b)}, {},
			{b}, "A*:/typed B"},
		{"typed text stays when the rule changed",
			{typed_row(a, "/typed")}, {}, {rule("A", "/other")}, "A*:/typed A:/other"},
		{"a new row stays", {read_row(a), new_row("N")}, {}, {a, b}, "A N* B"},
		{"a deleted rule stays deleted", {read_row(b)}, {a}, {a, b, c}, "B C"},
		{"a deleted rule already gone", {read_row(b)}, {a}, {b}, "B"},
		{"equal rules keep a row each", {read_row(a), read_row(a)}, {}, {a, a, b},
			"A A B"},
		{"one of two equal rules removed", {read_row(a), read_row(a)}, {}, {a}, "A"},
		{"one of two equal rules deleted here", {read_row(a)}, {a}, {a, a}, "A"},
	};
	for (const Case& c : cases) {
		std::vector<TW_row> merged = TW_merge(c.rows, c.deleted, c.file);
		EXPECT_EQ(describe(merged), c.expected) << c.what;
	}
}

TEST(MergeTest, RowsSayWhichRowTheyWereAndCarryTheFilesHiddenValues)
{
	Rule a = rule("A");
	Rule b = rule("B");
	Rule changedB = b;
	changedB.SetCarriedString("unmount", "umount /x");
	std::vector<TW_row> rows = {read_row(a), typed_row(b, "/typed")};
	std::vector<TW_row> merged = TW_merge(rows, {}, {rule("C"), a, changedB});
	ASSERT_EQ(merged.size(), 3u);
	EXPECT_EQ(merged[0].from, -1);
	EXPECT_EQ(merged[1].from, 0);
	EXPECT_EQ(merged[2].from, 1);
	// The typed row keeps its text, takes the value it does not show, and
	// counts as changed against the file's rule.
	EXPECT_EQ(merged[2].shown.link, "/typed");
	EXPECT_EQ(merged[2].shown.CarriedString("unmount"), "umount /x");
	EXPECT_TRUE(merged[2].Changed());
	EXPECT_FALSE(merged[1].Changed());
}

} // namespace
