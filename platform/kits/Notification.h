// A desktop notification: a title and a text that the user's notification
// server shows for a while, for news a program in the background has to tell.
#ifndef TW_NOTIFICATION_H
#define TW_NOTIFICATION_H

#include "SupportDefs.h"

#include <string>

enum notification_type {
	B_INFORMATION_NOTIFICATION,
	B_IMPORTANT_NOTIFICATION,
	B_ERROR_NOTIFICATION
};

class BNotification {
public:
	explicit BNotification(notification_type type);

	notification_type Type() const { return fType; }
	void SetTitle(const char* title);
	const char* Title() const { return fTitle.c_str(); }
	// Plain text: characters that a server could read as markup are shown as
	// themselves.
	void SetContent(const char* content);
	const char* Content() const { return fContent.c_str(); }

	// Hands the notification to the session's notification service and
	// returns without waiting for it to be shown, or for a server to be
	// started for it; the service's answer is read in the application's
	// loop. Call it on the application's thread. B_OK when it is on its way;
	// an error when the session has no message bus (then nothing is shown and
	// nothing else happens).
	status_t Send();

private:
	notification_type fType;
	std::string fTitle;
	std::string fContent;
};

#endif
