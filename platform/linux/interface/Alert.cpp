// Alerts: their text and buttons; Go() runs the box on the calling window's
// thread through the toolkit module.
#include "Alert.h"

#include "Toolkit.h"

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
	const char* button2, button_width width, alert_type type)
	: fTitle(title ? title : ""),
	  fText(text ? text : ""),
	  fWidth(width),
	  fType(type)
{
	for (const char* label : {button0, button1, button2}) {
		if (label != nullptr)
			fButtons.emplace_back(label);
	}
}

BAlert::~BAlert() = default;

const char* BAlert::ButtonLabel(int32 index) const
{
	if (index < 0 || index >= CountButtons())
		return nullptr;
	return fButtons[index].String();
}

int32 BAlert::Go()
{
	const tw::Toolkit* module = tw::loaded_toolkit();
	int32 result = module != nullptr ? module->runAlert(*this) : -1;
	delete this;
	return result;
}
