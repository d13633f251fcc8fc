#pragma once
// Every account's plugins side by side, with the work queue that changes them and the engine that
// keeps following accounts in line.

#include "core/profiles/ClaudeProfile.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::app {

class AppModel;

class PluginBoard final : public QObject {
    Q_OBJECT

public:
    // `profiles` fixes the accounts; none means the model's own accounts.
    PluginBoard(std::filesystem::path followsFile, std::optional<std::vector<profiles::ClaudeProfile>> profiles,
                QObject* parent = nullptr);

    void setModel(AppModel* model) { model_ = model; }

    // Called by the model's main tick: runs the follows at most once a minute, only while no plugin
    // operation is queued or running.
    void followTick();
    int followTicks() const { return followTicks_; }

    // Follower account id to the followed plugins that wait for the user's consent.
    const std::map<std::string, std::vector<std::string>>& waiting() const { return waiting_; }

signals:
    void changed();

private:
    std::filesystem::path followsFile_;
    std::optional<std::vector<profiles::ClaudeProfile>> profiles_;
    QPointer<AppModel> model_;
    std::map<std::string, std::vector<std::string>> waiting_;
    int followTicks_ = 0;
};

} // namespace ambervale::app
