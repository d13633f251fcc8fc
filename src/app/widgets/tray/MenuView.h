#pragma once
// The tray panel's content: the header with the service's status and the messaging switch, the
// update row, the one notice, the account rows, the sessions summary, the replies addressed to the
// user and the commands. It reads the model and changes nothing except through the model's
// operations and the actions it is given; it is rebuilt whenever a field it shows changes.
//
// Children carry object names for tests: "status", "statusMark", "messagingSwitch", "updateRow",
// "notice", "noticeButton", "profileRow:<id>", "terminalButton:<id>", "sessionsRow", "inbox",
// "inboxBadge", "inboxOpen", "inboxMessage", "footer:plugins", "footer:doctor", "footer:open",
// "footer:settings", "footer:quit".

#include "app/model/AppModel.h"
#include "app/viewmodels/MenuContent.h"

#include "core/common/Result.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace ambervale::app {

// What the panel's commands do outside the model's own operations.
struct MenuActions {
    // Hides the panel window; every command row calls it before it acts.
    std::function<void()> closePanel;
    // A main-window section or a window by id.
    std::function<void(const std::string& id)> show;
    // Opening an account's Claude desktop reports its failures in the model's lastError.
    std::function<void(const profiles::ClaudeProfile&)> openDesktop;
    std::function<Result<void>(const profiles::ClaudeProfile&)> openTerminal;
    std::function<void()> openSettings;
    std::function<void(const std::string& url)> openURL;

    // The model's own operations (show, openDesktop, open for pages), Terminal through the model's
    // desktop services, the settings window through the model's window opener.
    static MenuActions forModel(AppModel& model);
};

// "plugins", "doctor", "open", "settings", "quit": the object-name suffix of a command.
const char* commandName(menu::FooterItem::Command command);
// What a footer command does (the panel and the tray's context menu run the same).
std::function<void()> footerAction(AppModel& model, const MenuActions& actions, menu::FooterItem::Command command);

class MenuView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 340;

    MenuView(AppModel& model, MenuActions actions, QWidget* parent = nullptr);

    // Builds the content again now (it is also rebuilt, once per turn of the event loop, after the
    // model announces a change).
    void rebuild();
    // The panel came on screen: the profiles are re-read and saved.
    void appeared();

signals:
    // The content changed its size.
    void contentResized();

private:
    void scheduleRebuild();
    void addHeader(QVBoxLayout* column);
    void addUpdateRow(QVBoxLayout* column);
    void addNotice(QVBoxLayout* column);
    void addAccounts(QVBoxLayout* column);
    void addSessions(QVBoxLayout* column);
    void addInbox(QVBoxLayout* column);
    void addFooter(QVBoxLayout* column);
    void command(std::function<void()> action);
    void openTerminal(const profiles::ClaudeProfile& profile);

    AppModel& model_;
    MenuActions actions_;
    QWidget* content_ = nullptr;
    bool rebuildPending_ = false;
};

} // namespace ambervale::app
