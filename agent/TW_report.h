// One record of the agent's report: the lines it writes for one event (a link
// made, a link that could not be made, a link removed, ...). Every record the
// agent writes goes through here, so that each reaches the journal as one
// entry with its priority and fields when the agent runs as a service, and
// standard output exactly as written otherwise (log_record).
#ifndef TW_REPORT_H
#define TW_REPORT_H

#include <string>
#include <vector>

class TW_report {
public:
	enum kind {
		kInfo,     // something done: a link made or removed
		kFailure   // something that could not be done
	};

	explicit TW_report(kind what = kInfo);
	// Sends the record if Send has not.
	~TW_report();
	TW_report(const TW_report&) = delete;
	TW_report& operator=(const TW_report&) = delete;

	// Appends to the record's text.
	void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void Append(const char* text);
	// A field of the journal entry: name in capitals ("VOLUME", "LINK",
	// "TARGET"), stored as TARNWICK_<name>. Not part of the text.
	void Field(const char* name, const char* value);

	// The record goes to standard error, as the agent's messages about its
	// lock and its commands do, rather than to standard output.
	void OnStandardError() { fError = true; }

	// Writes the record once; later calls do nothing.
	void Send();

	// A record of one text and no fields.
	static void Write(const char* text, kind what = kInfo);

private:
	kind fKind;
	std::string fText;
	std::vector<std::string> fFields;
	bool fSent = false;
	bool fError = false;
};

#endif
