#pragma once
// Sign-in and connector links coming back from the browser ("claude://…",
// "msauth.com.anthropic.claudefordesktop://…"), sent to the Claude desktop of the account the user
// left for the browser. While the switch is on and at least two accounts have a Claude desktop
// side, this program is the desktop's handler of both schemes; it follows which account's Claude
// desktop is in front and which one the user left for a browser (the return trail), and asks when
// the trail cannot tell.
//
// Everything runs on the GUI thread. The scheme changes run off it (they start xdg-mime), except
// giveBack(), which finishes before it returns because the program may end right after. The question
// to the user goes through the model's `ask` seam, a window of the shell's that does not block: its
// answer arrives later, and timers, the messaging service and other links go on meanwhile.
//
// Sign-in links carry codes: a link is never logged, shown, or put into a notice or lastError.

#include "app/services/links/LinkSchemes.h"
#include "core/common/Time.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ReturnTrail.h"
#include "platform/DesktopWindows.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ambervale::app {

class AppModel;

class ReturnLinks final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* claudeBundleID = "com.anthropic.claudefordesktop";
    static constexpr const char* switchKey = "returnLinks";
    static constexpr int maxChoices = 6;
    static constexpr int sendTries = 30;
    static constexpr Seconds sendTryInterval{1.0};
    static constexpr Seconds sendSettleDelay{3.0};
    static constexpr Seconds clickWindow{30.0};

    explicit ReturnLinks(QObject* parent = nullptr);
    ~ReturnLinks() override;

    // Reads the switch from the model's settings ("returnLinks": on unless it holds false).
    void setModel(AppModel* model);

    bool on() const { return on_; }
    // Stores the switch; with at least two accounts the schemes are then taken (on) or given back (off).
    void setOn(bool value);
    // The model's accounts that have a Claude desktop side, in the model's order; none without a model.
    std::vector<profiles::ClaudeProfile> accounts() const;

    // Watches which application comes to the front and which Claude desktops start, and takes the
    // schemes; with the switch off or fewer than two accounts it gives them back instead, so a copy
    // that was killed while it held them does not keep them.
    void start();
    // True when the link has one of the two schemes (any case) and is taken care of; false for any
    // other link, which the caller may route elsewhere.
    bool handle(const QUrl& url);
    // Hands every scheme this program holds back to the handler it had before (else Claude desktop),
    // before returning. Later queued takes do not run.
    void giveBack();

    // An application came to the front (its pid; none when unknown, which changes nothing). Arrivals
    // are looked at one after the other, in their order.
    void applicationActivated(std::optional<std::int32_t> pid);
    // Whether the user left `pid`'s window by clicking in it: a left-button press under 30 s ago,
    // newer than the last modifier change, with the pointer now over a window of `pid`.
    bool clickedIn(std::int32_t pid) const;
    // Sends the link to the account's Claude desktop: at once when it runs, else after opening it
    // and waiting for it (up to 30 tries a second apart, then 3 s more).
    void send(const QUrl& url, const std::string& accountID);

    const profiles::ReturnTrail& trail() const { return trail_; }
    const std::optional<std::string>& front() const { return front_; }
    std::int32_t frontPID() const { return frontPID_; }

signals:
    void onChanged(bool on);
    // A link went to an application (after the allowed-path check), or could not.
    void linkOpened(bool ok);

private:
    void takeSchemes();
    void takeSchemesLater(Seconds delay);
    bool applies() const;
    void nextArrival();
    void arrive(std::int32_t pid, std::optional<std::string> bundleID, bool browser);
    void arrived();
    void claudeInFront(std::int32_t pid);
    void route(const QUrl& url);
    void ask(const QUrl& url, const std::vector<std::string>& ids);
    void waitForInstance(QUrl url, std::string accountID, int tries);
    void openLink(const QUrl& url, const profiles::DesktopInstance& instance);
    void openLink(const QUrl& url, const std::string& appPath, const std::optional<std::string>& dataDir);
    void instancesChanged();
    // Whether a listing's application path is one a link may be opened with: the shared Claude
    // desktop, or a private copy in the copies folder.
    static bool allowedApp(const std::string& appPath);

    QPointer<AppModel> model_;
    std::shared_ptr<platform::DesktopWindows> windows_; // whose notices are watched, after start()
    bool on_ = true;
    bool started_ = false;
    profiles::ReturnTrail trail_;
    std::optional<std::string> front_;
    std::int32_t frontPID_ = 0;
    std::deque<std::int32_t> arrivals_; // applications that came to the front, not looked at yet
    bool arriving_ = false;             // one is being looked at
    std::set<std::int32_t> knownInstances_;
    std::shared_ptr<LinkSchemes> schemes_;
};

} // namespace ambervale::app
