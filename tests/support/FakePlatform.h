#pragma once
// Test doubles of the notification and login-item layers: they record what they are asked and
// can be told to fail.

#include "platform/LoginItem.h"
#include "platform/Notifier.h"

#include <optional>
#include <vector>

namespace ambervale::platform {

class FakeNotifier final : public Notifier {
public:
    void requestAuthorization() override { ++authorizationRequests; }
    void post(const Notification& notification) override { posted.push_back(notification); }
    void setClickHandler(ClickHandler handler) override { clickHandler = std::move(handler); }

    // Plays the user clicking a notification with this click data.
    void click(const Json& clickData) const {
        if (clickHandler)
            clickHandler(clickData);
    }

    std::vector<Notification> posted;
    int authorizationRequests = 0;
    ClickHandler clickHandler;
};

class FakeLoginItem final : public LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    Result<void> setEnabled(bool on) override {
        calls.push_back(on);
        if (failure)
            return *failure;
        enabled = on;
        return success();
    }

    bool enabled = false;
    std::optional<Error> failure; // returned by setEnabled, leaving `enabled` as it was
    std::vector<bool> calls;
};

} // namespace ambervale::platform
