// BNotification over the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), through sd-bus, which
// is loaded at the first notification (Systemd.h).
//
// One bus connection per loop, opened at the first notification and kept; its
// descriptor waits in the application's loop, where the bus's replies and
// its own traffic are read, so a notification never waits for the server,
// nor for the bus to start one. A connection that fails is dropped and the
// next notification opens another.
#include "Notification.h"

#include "Application.h"
#include "EventLoop.h"
#include "Messenger.h"
#include "Status.h"
#include "Systemd.h"

#include <memory>
#include <string>

namespace {

// The text with every byte that is not part of well-formed UTF-8 (a file name
// in Latin-1, a label of any bytes) as U+FFFD: D-Bus refuses a string that is
// not UTF-8, and the notification would be lost with all it says.
std::string utf8_text(const char* text)
{
	std::string valid;
	const auto* at = reinterpret_cast<const unsigned char*>(text);
	while (*at != '\0') {
		unsigned char lead = *at;
		size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2
			: lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
		bool good = length != 0;
		for (size_t i = 1; good && i < length; i++)
			good = (at[i] & 0xc0) == 0x80;
		// No overlong forms, no surrogates, nothing above U+10FFFF.
		if (good && length == 3)
			good = !(lead == 0xe0 && at[1] < 0xa0) && !(lead == 0xed && at[1] >= 0xa0);
		if (good && length == 4)
			good = !(lead == 0xf0 && at[1] < 0x90) && !(lead == 0xf4 && at[1] >= 0x90);
		if (good) {
			valid.append(reinterpret_cast<const char*>(at), length);
			at += length;
		} else {
			valid += "\xef\xbf\xbd";
			at++;
		}
	}
	return valid;
}

// Servers may read a body as a little markup (<b>, <a href>, &amp;): a path
// holding those characters would change what is shown, so they go as
// entities, which every server that reads markup shows as the characters.
std::string plain_text(const char* text)
{
	std::string escaped;
	std::string valid = utf8_text(text);
	for (const char* c = valid.c_str(); *c != '\0'; c++) {
		switch (*c) {
			case '&': escaped += "&amp;"; break;
			case '<': escaped += "&lt;"; break;
			case '>': escaped += "&gt;"; break;
			default: escaped += *c; break;
		}
	}
	return escaped;
}

// The session bus of one loop.
class DesktopBus {
public:
	explicit DesktopBus(tw::EventLoop& loop)
		: fLoop(loop)
	{
	}
	~DesktopBus() { Close(); }

	status_t Notify(const BNotification& notification)
	{
		if (fBus == nullptr) {
			status_t status = Open();
			if (status != B_OK)
				return status;
		}
		// The "urgency" hint of the notification protocol: 0 low, 1 normal, 2 critical.
		uint8_t urgency = notification.Type() == B_ERROR_NOTIFICATION ? 2
			: notification.Type() == B_IMPORTANT_NOTIFICATION ? 1 : 0;
		sd_bus_message* message = nullptr;
		int result = fSystemd->message_new_method_call(fBus, &message,
			"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
			"org.freedesktop.Notifications", "Notify");
		std::string title = utf8_text(notification.Title());
		std::string body = plain_text(notification.Content());
		if (result >= 0)
			result = fSystemd->message_append(message, "susss", "Tarnwick", 0u, "tarnwick",
				title.c_str(), body.c_str());
		if (result >= 0)
			result = fSystemd->message_append(message, "as", 0);
		if (result >= 0)
			result = fSystemd->message_append(message, "a{sv}", 1, "urgency", "y", urgency);
		if (result >= 0)
			result = fSystemd->message_append(message, "i", -1);
		// The answer, the notification's id, is of no use: none is replaced
		// or closed. Auto-start stays on, so the bus starts a server when
		// none runs.
		if (result >= 0)
			result = fSystemd->message_set_expect_reply(message, 0);
		if (result >= 0)
			result = fSystemd->bus_send(fBus, message, nullptr);
		fSystemd->message_unref(message);
		if (result < 0) {
			Close();
			return tw::status_from_errno(-result);
		}
		// What could not be written at once goes with the next wake-up.
		Process();
		return B_OK;
	}

private:
	status_t Open()
	{
		// libsystemd is loaded at the first notification, not at start.
		if (fSystemd == nullptr)
			fSystemd = tw::systemd();
		if (fSystemd == nullptr)
			return B_UNSUPPORTED;
		int result = fSystemd->bus_open_user(&fBus);
		if (result < 0) {
			fBus = nullptr;
			return tw::status_from_errno(-result);
		}
		fNotifier = std::make_unique<tw::Notifier>(fLoop, fSystemd->bus_get_fd(fBus),
			[this] { Process(); });
		if (fNotifier->InitCheck() != B_OK) {
			Close();
			return B_ERROR;
		}
		return B_OK;
	}

	void Process()
	{
		int result;
		while (fBus != nullptr && (result = fSystemd->bus_process(fBus, nullptr)) > 0) {
		}
		// A bus that went away (the session ends, the daemon died) is closed;
		// a later notification connects again.
		if (fBus != nullptr && result < 0)
			Close();
	}

	void Close()
	{
		fNotifier.reset();
		// Never a flush: that waits until the bus has taken everything, and
		// at exit a notification is not worth a wait.
		if (fBus != nullptr)
			fSystemd->bus_close_unref(fBus);
		fBus = nullptr;
	}

	tw::EventLoop& fLoop;
	const tw::Systemd* fSystemd = nullptr;
	sd_bus* fBus = nullptr;
	std::unique_ptr<tw::Notifier> fNotifier;
};

} // namespace

BNotification::BNotification(notification_type type)
	: fType(type)
{
}

void BNotification::SetTitle(const char* title)
{
	fTitle = title != nullptr ? title : "";
}

void BNotification::SetContent(const char* content)
{
	fContent = content != nullptr ? content : "";
}

status_t BNotification::Send()
{
	tw::EventLoop* loop = be_app != nullptr ? tw::loop_of(BMessenger(be_app)) : nullptr;
	if (loop == nullptr)
		return B_NO_INIT;
	return loop->Service<DesktopBus>().Notify(*this);
}
