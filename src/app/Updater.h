#pragma once
// Self-update of the application.

#include "core/common/Defaults.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace ambervale::app {

class Updater final : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { idle, checking, upToDate, available, downloading, failed };
        Kind kind = Kind::idle;
        std::string version; // for available: the offered version
        std::string text;    // for failed: the sentence for the user
        bool operator==(const State&) const = default;
    };

    // Idle; the two switches come from the user defaults "autoCheckUpdates" (on when absent) and
    // "autoInstallUpdates" (off when absent).
    explicit Updater(const Defaults& defaults, QObject* parent = nullptr);

    // Run after a downloaded update has been handed to its installer, just before the application
    // quits. Does nothing until the model sets it.
    std::function<void()> beforeInstall = [] {};

    // Starts the update path; does nothing unless the application runs from an installed bundle.
    void start();

    const State& state() const { return state_; }
    bool autoCheck() const { return autoCheck_; }
    bool autoInstall() const { return autoInstall_; }

signals:
    void changed();

private:
    State state_;
    bool autoCheck_ = true;
    bool autoInstall_ = false;
};

} // namespace ambervale::app
