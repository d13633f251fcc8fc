#pragma once
// Desktop notifications: post one now, and learn when the user clicks one of ours. The Linux
// implementation speaks org.freedesktop.Notifications over D-Bus (platform/qt/DBusNotifier.h).

#include "core/common/Json.h"

#include <functional>
#include <string>

namespace ambervale::platform {

struct Notification {
    std::string title;               // plain text, shown as it stands
    std::string body;                // plain text; the implementation escapes it where the server reads markup
    bool sound = true;               // the desktop's default notification sound
    std::string threadId;            // groups notifications of one account, empty for none
    Json clickData = Json::object(); // handed back to the click handler, never sent to the server
};

class Notifier {
public:
    // Called on the thread that owns the notifier with the click data of the clicked notification.
    using ClickHandler = std::function<void(const Json& clickData)>;

    virtual ~Notifier() = default;

    // Asks to show alerts with sound; the answer is not reported.
    virtual void requestAuthorization() = 0;
    // Shows the notification at once; a failure is not reported.
    virtual void post(const Notification& notification) = 0;
    virtual void setClickHandler(ClickHandler handler) = 0;
};

} // namespace ambervale::platform
