// Scroll bars: range, proportion, steps and the value that scrolls the target.
#include "ScrollBar.h"

#include <algorithm>
#include <cmath>

// Keeps a value within a range and scrolls the target view to it. Bar and target point at each
// other: SetTarget fills the target's slot for this orientation, and whichever is destroyed first
// clears the other's pointer. SetValue clamps and calls ValueChanged, whose ScrollTo on the target
// also writes the position back into the bar.
BScrollBar::BScrollBar(BRect frame, const char* name, BView* target, float min, float max,
	orientation direction)
	: BView(frame, name,
		direction == B_VERTICAL ? B_FOLLOW_TOP_BOTTOM | B_FOLLOW_RIGHT
								: B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM,
		B_WILL_DRAW | B_FRAME_EVENTS),
	  fOrientation(direction),
	  fMin(min),
	  fMax(std::max(min, max)),
	  fValue(min)
{
	SetTarget(target);
}

BScrollBar::~BScrollBar()
{
	SetTarget(nullptr);
}

void BScrollBar::SetTarget(BView* target)
{
	BScrollBar** slot = nullptr;
	if (fTarget != nullptr) {
		slot = fOrientation == B_VERTICAL ? &fTarget->fVerticalBar : &fTarget->fHorizontalBar;
		// Another bar may have taken the slot since, and its link must survive.
		if (*slot == this)
			*slot = nullptr;
	}
	fTarget = target;
	if (fTarget != nullptr) {
		slot = fOrientation == B_VERTICAL ? &fTarget->fVerticalBar : &fTarget->fHorizontalBar;
		*slot = this;
	}
}

void BScrollBar::SetRange(float min, float max)
{
	// A target smaller than its view gives a maximum below the minimum: there
	// is nothing to scroll, so the range shrinks to its one position.
	if (std::isnan(min))
		min = 0;
	if (std::isnan(max) || max < min)
		max = min;
	fMin = min;
	fMax = max;
	// Fits the old value to the new range: 80 in a range of 0 to 50 becomes 50, and the target
	// scrolls.
	SetValue(fValue);
}

void BScrollBar::GetRange(float* min, float* max) const
{
	if (min != nullptr)
		*min = fMin;
	if (max != nullptr)
		*max = fMax;
}

void BScrollBar::SetProportion(float proportion)
{
	if (std::isnan(proportion))
		proportion = 1;
	fProportion = std::clamp(proportion, 0.0f, 1.0f);
}

void BScrollBar::SetSteps(float smallStep, float largeStep)
{
	fSmallStep = smallStep;
	fLargeStep = largeStep;
}

void BScrollBar::GetSteps(float* smallStep, float* largeStep) const
{
	if (smallStep != nullptr)
		*smallStep = fSmallStep;
	if (largeStep != nullptr)
		*largeStep = fLargeStep;
}

void BScrollBar::SetValue(float value)
{
	// NaN would pass through the clamp, as comparisons with it are false.
	if (std::isnan(value))
		value = fMin;
	value = std::clamp(value, fMin, fMax);
	bool changed = value != fValue;
	fValue = value;
	if (changed)
		ValueChanged(value);
}

void BScrollBar::ValueChanged(float newValue)
{
	if (fTarget == nullptr)
		return;
	// The other axis keeps the target's current origin.
	BRect bounds = fTarget->Bounds();
	if (fOrientation == B_VERTICAL)
		fTarget->ScrollTo(bounds.left, newValue);
	else
		fTarget->ScrollTo(newValue, bounds.top);
}
