// Records of the agent's report, handed to the platform's log.
#include "TW_report.h"

#include <LinuxAdditions.h>

#include <stdarg.h>
#include <stdio.h>

TW_report::TW_report(kind what)
	: fKind(what)
{
}

TW_report::~TW_report()
{
	Send();
}

void TW_report::Printf(const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	// Measuring uses up the first argument list, so the second vsnprintf needs its own copy.
	va_list again;
	va_copy(again, arguments);
	int length = vsnprintf(nullptr, 0, format, arguments);
	va_end(arguments);
	if (length > 0) {
		size_t start = fText.size();
		// The extra byte is for the null that vsnprintf writes, and the later resize drops it:
		// adding "abc" to 5 characters grows the text to 9, then leaves 8.
		fText.resize(start + static_cast<size_t>(length) + 1);
		vsnprintf(&fText[start], static_cast<size_t>(length) + 1, format, again);
		fText.resize(start + static_cast<size_t>(length));
	}
	va_end(again);
}

void TW_report::Append(const char* text)
{
	fText += text;
}

void TW_report::Field(const char* name, const char* value)
{
	fFields.push_back(std::string("TARNWICK_") + name + "=" + (value != nullptr ? value : ""));
}

void TW_report::Send()
{
	// A record left empty (the event turned out to say nothing) is no entry.
	if (fSent || fText.empty())
		return;
	// The destructor calls Send again; this keeps a record already sent from being written twice.
	fSent = true;
	std::vector<const char*> fields;
	for (const std::string& field : fFields)
		fields.push_back(field.c_str());
	// No count is passed, so the null marks the end of the fields.
	fields.push_back(nullptr);
	int priority = fKind == kFailure ? B_LOG_WARNING : B_LOG_INFO;
	if (fError)
		log_error_record(fText.c_str(), priority, fields.data());
	else
		log_record(fText.c_str(), priority, fields.data());
}

void TW_report::Write(const char* text, kind what)
{
	// Leaving this function destroys the record, which sends it.
	TW_report report(what);
	report.Append(text);
}
