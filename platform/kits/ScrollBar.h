// A scroll bar that scrolls its target view. The value is the target's scroll
// offset and lies within the range; the proportion is the visible fraction of
// the target (0 to 1), which sets the size of the knob.
#ifndef TW_SCROLL_BAR_H
#define TW_SCROLL_BAR_H

#include "View.h"

class BScrollBar : public BView {
public:
	// The bar becomes the target's ScrollBar() of its orientation.
	BScrollBar(BRect frame, const char* name, BView* target, float min, float max,
		orientation direction);
	~BScrollBar() override;

	// A maximum below the minimum is taken as the minimum: the range is then
	// one position and the bar still shows all of the target. The value is
	// moved into the new range.
	void SetRange(float min, float max);
	void GetRange(float* min, float* max) const;
	// Clamped to 0 to 1; anything that is not a number is 1.
	void SetProportion(float proportion);
	float Proportion() const { return fProportion; }
	void SetSteps(float smallStep, float largeStep);
	void GetSteps(float* smallStep, float* largeStep) const;
	// Clamped to the range; scrolls the target when it changes.
	void SetValue(float value);
	float Value() const { return fValue; }

	void SetTarget(BView* target);
	BView* Target() const { return fTarget; }
	orientation Orientation() const { return fOrientation; }

	// Called after the value changed; the default scrolls the target to it.
	virtual void ValueChanged(float newValue);

private:
	friend class BView;

	BView* fTarget = nullptr;
	orientation fOrientation;
	float fMin;
	float fMax;
	float fValue;
	float fProportion = 0;
	float fSmallStep = 1;
	float fLargeStep = 10;
};

#endif
