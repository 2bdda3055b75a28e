// What a rewrite of the settings message keeps: fields of the whole file as
// they were, and a rule's values of fields the rows do not show with that
// rule, wherever it moves, whatever their type.
#include "RuleSet.h"

#include <Message.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void add_rule(BMessage* settings, const char* volume)
{
	settings->AddString("vol", volume);
	settings->AddString("target", "/t");
	settings->AddString("link", "/l");
	settings->AddString("launch", "");
	settings->AddBool("active", true);
}

// The names of a message's fields in order, with their numbers of values.
std::string layout(const BMessage& message)
{
	std::string text;
	const char* name;
	type_code type;
	int32 count;
	for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++)
		text += std::string(i > 0 ? " " : "") + name + ":" + std::to_string(count);
	return text;
}

std::vector<std::string> volumes(const BMessage& message)
{
	std::vector<std::string> names;
	const char* name;
	for (int32 i = 0; message.FindString("vol", i, &name) == B_OK; i++)
		names.push_back(name);
	return names;
}

TEST(RuleSetTest, RuleFieldsTheRowsDoNotShowMoveWithTheirRules)
{
	// Three rules with a per-rule int32 field and a string one, and a field
	// of the whole file between them.
	BMessage settings;
	settings.AddRect("winrect", BRect(1, 2, 3, 4));
	for (const char* volume : {"A", "B", "C"})
		add_rule(&settings, volume);
	for (int32 value : {10, 20, 30})
		settings.AddInt32("weight", value);
	settings.AddInt32("notify", 1);
	for (const char* command : {"ua", "ub", "uc"})
		settings.AddString("unmount", command);
	settings.AddFloat("scrollbar", 5);

	RuleSet rules(settings);
	ASSERT_EQ(rules.Rules().size(), 3u);
	EXPECT_EQ(rules.Rules()[1].CarriedString("unmount"), "ub");
	EXPECT_EQ(rules.RewriteProblem(false), "");

	// The first rule goes, the last moves to the front, a new one is added
	// at the end, and the new one gets empty values.
	std::vector<Rule>& list = rules.Rules();
	list.erase(list.begin());
	std::swap(list[0], list[1]);
	Rule added;
	added.volume = "D";
	list.push_back(added);
	BMessage built;
	ASSERT_EQ(rules.Build(&built), B_OK);

	EXPECT_EQ(layout(built), "winrect:1 vol:3 target:3 link:3 launch:3 active:3 weight:3 "
		"unmount:3 notify:1 scrollbar:1");
	EXPECT_EQ(volumes(built), (std::vector<std::string>{"C", "B", "D"}));
	int32 weight[3] = {};
	const char* unmount[3] = {};
	for (int32 i = 0; i < 3; i++) {
		EXPECT_EQ(built.FindInt32("weight", i, &weight[i]), B_OK);
		EXPECT_EQ(built.FindString("unmount", i, &unmount[i]), B_OK);
	}
	EXPECT_EQ(weight[0], 30);
	EXPECT_EQ(weight[1], 20);
	EXPECT_EQ(weight[2], 0);
	EXPECT_STREQ(unmount[0], "uc");
	EXPECT_STREQ(unmount[1], "ub");
	EXPECT_STREQ(unmount[2], "");
	int32 notify = 0;
	EXPECT_EQ(built.FindInt32("notify", &notify), B_OK);
	EXPECT_EQ(notify, 1);
}

TEST(RuleSetTest, WhatIsTakenAsAFieldOfTheWholeFile)
{
	struct Case {
		const char* what;
		int rules;
		int values;      // of the unknown string field "extra"
		bool perRule;
	};
	const Case cases[] = {
		{"one value with one rule", 1, 1, false},
		{"one value per rule", 2, 2, true},
		{"fewer values than rules", 3, 2, false},
		{"more values than rules", 2, 3, false},
		{"values without rules", 0, 2, false},
	};
	for (const Case& c : cases) {
		BMessage settings;
		for (int i = 0; i < c.rules; i++)
			add_rule(&settings, ("V" + std::to_string(i)).c_str());
		for (int i = 0; i < c.values; i++)
			settings.AddString("extra", ("x" + std::to_string(i)).c_str());
		RuleSet rules(settings);
		bool carried = !rules.Rules().empty()
			&& rules.Rules()[0].Carried("extra") != nullptr;
		EXPECT_EQ(carried, c.perRule) << c.what;
		EXPECT_EQ(rules.TopLevel().HasName("extra"), !c.perRule) << c.what;
		// Either way a rewrite with no change writes the same message.
		BMessage built;
		ASSERT_EQ(rules.Build(&built), B_OK) << c.what;
		EXPECT_EQ(layout(built), layout(settings)) << c.what;
	}
}

TEST(RuleSetTest, AKnownRuleFieldWithValuesBeyondTheRulesIsNotRewritten)
{
	BMessage settings;
	add_rule(&settings, "A");
	settings.AddString("unmount", "one");
	settings.AddString("unmount", "two");
	RuleSet rules(settings);
	EXPECT_NE(rules.RewriteProblem(false), "");
	EXPECT_EQ(rules.RewriteProblem(true), "");
}

} // namespace
