// The interface kit's portable layout, without a display: how resizing modes
// move and stretch children, how a scroll view frames its target, and the
// limits of scroll bars and windows.
#include <Button.h>
#include <ScrollBar.h>
#include <ScrollView.h>
#include <View.h>
#include <Window.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ViewLayout, ResizingModesFollowTheParentsEdges)
{
	// A 200 by 100 parent grows by 40 and 20; the child starts at
	// (10, 10, 50, 30).
	static const struct {
		const char* name;
		uint32 mode;
		BRect after;
	} kCases[] = {
		{"left top", B_FOLLOW_LEFT | B_FOLLOW_TOP, BRect(10, 10, 50, 30)},
		{"left only", B_FOLLOW_LEFT, BRect(10, 10, 50, 30)},
		{"none", B_FOLLOW_NONE, BRect(10, 10, 50, 30)},
		{"left bottom", B_FOLLOW_LEFT | B_FOLLOW_BOTTOM, BRect(10, 30, 50, 50)},
		{"right top", B_FOLLOW_RIGHT | B_FOLLOW_TOP, BRect(50, 10, 90, 30)},
		{"all sides", B_FOLLOW_ALL_SIDES, BRect(10, 10, 90, 50)},
		{"left right", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, BRect(10, 10, 90, 30)},
		{"top bottom", B_FOLLOW_LEFT | B_FOLLOW_TOP_BOTTOM, BRect(10, 10, 50, 50)},
		{"centred", B_FOLLOW_H_CENTER | B_FOLLOW_V_CENTER, BRect(30, 20, 70, 40)},
	};
	for (const auto& test : kCases) {
		BView parent(BRect(0, 0, 200, 100), "parent", B_FOLLOW_ALL_SIDES, 0);
		BView* child = new BView(BRect(10, 10, 50, 30), "child", test.mode, 0);
		BView* grandchild = new BView(BRect(0, 0, 40, 20), "grandchild", B_FOLLOW_ALL_SIDES, 0);
		child->AddChild(grandchild);
		parent.AddChild(child);
		parent.ResizeBy(40, 20);
		EXPECT_EQ(child->Frame(), test.after) << test.name;
		// A child that was stretched passes the change on to its own.
		EXPECT_EQ(grandchild->Frame(), BRect(0, 0, test.after.Width(), test.after.Height()))
			<< test.name;
	}
}

TEST(ViewLayout, AScrollViewFramesItsTargetWhereItWas)
{
	BView* target = new BView(BRect(0, 20, 785, 440), "target", B_FOLLOW_LEFT, 0);
	BScrollView scrollView("scroll", target, B_FOLLOW_ALL_SIDES, 0, false, true, B_FANCY_BORDER);

	// One pixel of border round the target and the bar, the bar to its right.
	EXPECT_EQ(scrollView.Frame(), BRect(-1, 19, 800, 441));
	EXPECT_EQ(target->Parent(), &scrollView);
	EXPECT_EQ(target->Frame(), BRect(1, 1, 786, 421));
	BScrollBar* bar = scrollView.ScrollBar(B_VERTICAL);
	ASSERT_NE(bar, nullptr);
	EXPECT_EQ(bar->Frame(), BRect(787, 1, 800, 421));
	EXPECT_EQ(bar->Target(), target);
	EXPECT_EQ(target->ScrollBar(B_VERTICAL), bar);
	EXPECT_EQ(target->ScrollBar(B_HORIZONTAL), nullptr);

	// A shorter scroll view keeps the target's size; the bar follows.
	scrollView.ResizeBy(0, -300);
	EXPECT_EQ(target->Frame(), BRect(1, 1, 786, 421));
	EXPECT_EQ(bar->Frame(), BRect(787, 1, 800, 121));
}

TEST(ViewLayout, AScrollBarKeepsItsValueProportionAndRangeSane)
{
	BView target(BRect(0, 0, 100, 400), "target", B_FOLLOW_LEFT, 0);
	BScrollBar bar(BRect(0, 0, 13, 100), "bar", &target, 0, 300, B_VERTICAL);

	bar.SetValue(120);
	EXPECT_EQ(target.Bounds().top, 120);
	EXPECT_EQ(target.Bounds().Height(), 400);

	const float nan = std::numeric_limits<float>::quiet_NaN();
	static const struct {
		float min, max, proportion;
		float expectedMax, expectedProportion, expectedValue;
	} kCases[] = {
		{0, 300, 0.25f, 300, 0.25f, 120},
		// Less to show than there is room for: one position, all shown.
		{0, -60, 3.0f, 0, 1, 0},
		{0, 50, -1, 50, 0, 50},
		{0, nan, nan, 0, 1, 0},
	};
	for (const auto& test : kCases) {
		bar.SetRange(0, 300);
		bar.SetValue(120);
		bar.SetRange(test.min, test.max);
		bar.SetProportion(test.proportion);
		float min, max;
		bar.GetRange(&min, &max);
		EXPECT_EQ(max, test.expectedMax);
		EXPECT_EQ(bar.Proportion(), test.expectedProportion);
		EXPECT_EQ(bar.Value(), test.expectedValue);
		// The target is scrolled to wherever the value went.
		EXPECT_EQ(target.Bounds().top, test.expectedValue);
	}
}

TEST(ViewLayout, RemovedViewsLeaveTheTreeAndDeletedTargetsLeaveTheirBars)
{
	BView parent(BRect(0, 0, 100, 100), "parent", B_FOLLOW_ALL_SIDES, 0);
	BView* first = new BView(BRect(0, 0, 10, 10), "first", B_FOLLOW_LEFT, 0);
	BView* second = new BView(BRect(0, 0, 10, 10), "second", B_FOLLOW_LEFT, 0);
	parent.AddChild(first);
	parent.AddChild(second, first);
	EXPECT_EQ(parent.ChildAt(0), second);
	EXPECT_EQ(parent.FindView("first"), first);
	EXPECT_TRUE(first->RemoveSelf());
	EXPECT_EQ(first->Parent(), nullptr);
	EXPECT_EQ(parent.CountChildren(), 1);
	EXPECT_EQ(parent.FindView("first"), nullptr);
	delete first;

	BView* target = new BView(BRect(0, 0, 10, 10), "target", B_FOLLOW_LEFT, 0);
	BScrollBar bar(BRect(0, 0, 13, 10), "bar", target, 0, 10, B_VERTICAL);
	delete target;
	EXPECT_EQ(bar.Target(), nullptr);
	bar.SetValue(5);
	EXPECT_EQ(bar.Value(), 5);
}

TEST(ViewLayout, AWindowKeepsWithinItsSizeLimits)
{
	BWindow* window = new BWindow(BRect(10, 20, 410, 320), "test", B_TITLED_WINDOW, 0);
	BView* panel = new BView(window->Bounds(), "panel", B_FOLLOW_ALL_SIDES, 0);
	window->AddChild(panel);
	EXPECT_EQ(window->Bounds(), BRect(0, 0, 400, 300));

	window->SetSizeLimits(100, 500, 50, 200);
	// Setting the limits applies them at once.
	EXPECT_EQ(window->Frame(), BRect(10, 20, 410, 220));
	EXPECT_EQ(panel->Frame(), BRect(0, 0, 400, 200));
	window->ResizeTo(1000, 10);
	EXPECT_EQ(window->Frame(), BRect(10, 20, 510, 70));
	window->MoveTo(BPoint(30, 40));
	EXPECT_EQ(window->Frame(), BRect(30, 40, 530, 90));
	EXPECT_EQ(panel->Frame(), BRect(0, 0, 500, 50));
	// A window that was never shown goes at once.
	window->Quit();
}

} // namespace
