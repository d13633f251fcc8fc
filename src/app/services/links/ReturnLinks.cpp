#include "app/services/links/ReturnLinks.h"

#include "app/model/AppModel.h"
#include "core/profiles/ProfileManager.h"
#include "platform/InfoPlist.h"

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::app {

namespace {

constexpr Seconds launchTakeFirst{3.0};
constexpr Seconds launchTakeAgain{15.0};
// Any address browsers open serves to find the browser.
constexpr const char* webScheme = "https";

const char* const failedTitle = "The sign-in didn't reach Claude";
const char* const failedBody = "Try it again from the Claude you want to connect.";
const char* const askTitle = "Which Claude is this for?";
const char* const askText =
    "A page in your browser is returning to Claude. Choose the account you were signing in or connecting something in.";

std::string realPath(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? std::string() : real.string();
}

bool isReturnScheme(const QString& scheme) {
    return std::any_of(LinkSchemes::schemes.begin(), LinkSchemes::schemes.end(),
                       [&](const char* s) { return scheme.compare(QLatin1String(s), Qt::CaseInsensitive) == 0; });
}

// What is known about the application that came to the front, read off the GUI thread.
struct Arrival {
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
    bool browser = false;
};

} // namespace

ReturnLinks::ReturnLinks(QObject* parent) : QObject(parent) {}

ReturnLinks::~ReturnLinks() {
    if (windows_)
        windows_->setActiveHandler({});
}

void ReturnLinks::setModel(AppModel* model) {
    model_ = model;
    if (!model)
        return;
    on_ = model->defaults().boolean(switchKey).valueOr(true);
    const AppModel::Services& services = model->services();
    std::weak_ptr<const platform::DesktopPlatform> desktop = services.desktop;
    std::shared_ptr<platform::SchemeHandlers> handlers = services.schemes;
    schemes_ = std::make_shared<LinkSchemes>(
        LinkSchemes::Setup{.handlers = handlers,
                           .defaults = services.defaults,
                           .executable = services.applicationPath,
                           .claudeEntry = [handlers, desktop]() -> std::optional<std::string> {
                               auto app = profiles::ProfileManager::findClaudeApp();
                               if (!app || !handlers)
                                   return std::nullopt;
                               auto executable = platform::bundleExecutable(*app);
                               if (!executable)
                                   return std::nullopt;
                               if (auto entry = handlers->entryStarting(*executable))
                                   return entry;
                               // Claude desktop has no entry of its own yet: give it the one its registration makes.
                               if (auto platform = desktop.lock(); platform && platform->registration.registerApp(*app))
                                   return handlers->entryStarting(*executable);
                               return std::nullopt;
                           }});
}

void ReturnLinks::setOn(bool value) {
    if (model_)
        (void)model_->defaults().set(switchKey, value);
    const bool changedValue = on_ != value;
    on_ = value;
    if (changedValue)
        emit onChanged(on_);
    if (accounts().size() < 2)
        return;
    if (on_)
        takeSchemes();
    else
        giveBack();
}

std::vector<profiles::ClaudeProfile> ReturnLinks::accounts() const {
    std::vector<profiles::ClaudeProfile> found;
    if (!model_)
        return found;
    for (const auto& profile : model_->profiles())
        if (profile.desktop)
            found.push_back(profile);
    return found;
}

bool ReturnLinks::applies() const {
    return on_ && accounts().size() >= 2;
}

// The schemes.

void ReturnLinks::takeSchemes() {
    if (!model_ || !schemes_ || !applies())
        return;
    model_->scheduler().background(this, [schemes = schemes_, ticket = schemes_->ticket()] {
        schemes->take(ticket);
        return std::function<void()>();
    });
}

void ReturnLinks::takeSchemesLater(Seconds delay) {
    if (model_)
        model_->scheduler().after(delay, this, [this] { takeSchemes(); });
}

void ReturnLinks::giveBack() {
    if (schemes_)
        schemes_->giveBack();
}

void ReturnLinks::start() {
    if (!model_ || started_)
        return;
    started_ = true;
    const AppModel::Services& services = model_->services();
    if (services.windows && services.windows->available()) {
        // Notices come on the desktop layer's own thread: only the pid crosses to the GUI thread.
        windows_ = services.windows;
        QPointer<ReturnLinks> self(this);
        windows_->setActiveHandler([self](std::optional<std::int32_t> pid) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, pid] {
                    if (self)
                        self->applicationActivated(pid);
                },
                Qt::QueuedConnection);
        });
    }
    // This desktop announces no application launches: a Claude desktop process new in the model's
    // listing stands for one.
    for (const auto& instance : model_->instances())
        knownInstances_.insert(instance.pid);
    connect(model_, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::instances)
            instancesChanged();
    });
    if (services.windows && services.windows->available())
        applicationActivated(services.windows->activePID());

    if (applies()) {
        takeSchemes();
    } else if (schemes_) {
        // A copy killed while it held the schemes left them pointing here.
        model_->scheduler().background(this, [schemes = schemes_] {
            schemes->giveBack();
            return std::function<void()>();
        });
    }
}

void ReturnLinks::instancesChanged() {
    if (!model_)
        return;
    std::set<std::int32_t> now;
    bool launched = false;
    for (const auto& instance : model_->instances()) {
        now.insert(instance.pid);
        launched = launched || !knownInstances_.contains(instance.pid);
    }
    knownInstances_ = std::move(now);
    if (!launched)
        return;
    // Claude desktop takes the schemes back as it starts; take them again once it has settled.
    takeSchemesLater(launchTakeFirst);
    takeSchemesLater(launchTakeAgain);
}

// Which application is in front.

void ReturnLinks::applicationActivated(std::optional<std::int32_t> pid) {
    // No window in front, or one that names no process, is no application: it changes nothing (the
    // desktop passes through "none" while it moves the focus from one window to the next).
    if (!model_ || !pid || *pid <= 0)
        return;
    arrivals_.push_back(*pid);
    nextArrival();
}

void ReturnLinks::nextArrival() {
    // One at a time, in the order they came: each decides against the front the one before it left.
    if (arriving_ || arrivals_.empty() || !model_)
        return;
    const std::int32_t pid = arrivals_.front();
    arrivals_.pop_front();
    arriving_ = true;
    const AppModel::Services& services = model_->services();
    // Whether it is a browser matters only when leaving a known account's Claude desktop.
    const bool askBrowser = front_.has_value();
    model_->scheduler().offThread(
        this,
        [tree = services.processTree, handlers = services.schemes, pid, askBrowser] {
            Arrival found{.pid = pid};
            std::optional<std::string> executable = tree ? tree->executable(pid) : std::nullopt;
            if (!executable)
                return found;
            if (auto bundle = platform::bundleContaining(*executable))
                found.bundleID = platform::bundleString(*bundle, "CFBundleIdentifier");
            if (askBrowser && handlers && found.bundleID != claudeBundleID) {
                const std::string real = realPath(*executable);
                if (auto entry = handlers->defaultHandler(webScheme))
                    found.browser = !real.empty() && handlers->executable(*entry) == real;
            }
            return found;
        },
        [this](Arrival found) { arrive(found.pid, found.bundleID, found.browser); });
}

void ReturnLinks::arrived() {
    arriving_ = false;
    nextArrival();
}

void ReturnLinks::arrive(std::int32_t pid, std::optional<std::string> bundleID, bool browser) {
    if (bundleID == claudeBundleID) {
        claudeInFront(pid);
        return;
    }
    if (front_ && browser) {
        trail_.left(*front_, model_->scheduler().now(), clickedIn(frontPID_));
        takeSchemes();
    }
    front_.reset();
    arrived();
}

void ReturnLinks::claudeInFront(std::int32_t pid) {
    auto accountOf = [this](std::int32_t wanted) -> std::optional<std::string> {
        for (const auto& instance : model_->instances())
            if (instance.pid == wanted)
                return instance.profileID;
        return std::nullopt;
    };
    auto settle = [this, pid](std::optional<std::string> account) {
        front_ = account;
        frontPID_ = pid;
        if (account)
            trail_.lastUsed = account;
        arrived();
    };
    if (auto account = accountOf(pid)) {
        settle(account);
        return;
    }
    // Not in the last listing: a Claude desktop that started since. The next arrival waits for it.
    model_->refreshProfiles(true, [self = QPointer<ReturnLinks>(this), pid, accountOf, settle] {
        if (self && self->model_)
            settle(accountOf(pid));
    });
}

bool ReturnLinks::clickedIn(std::int32_t pid) const {
    if (!model_ || pid <= 0)
        return false;
    platform::DesktopWindows* windows = model_->services().windows.get();
    if (!windows || !windows->available())
        return false;
    const TimePoint now = model_->scheduler().now();
    const std::optional<TimePoint> press = windows->lastLeftButtonPress();
    if (!press || *press > now || now - *press >= clickWindow)
        return false;
    // A modifier pressed or released since the click (a keyboard shortcut) means the user left by keys.
    if (auto modifier = windows->lastModifierChange(); modifier && *modifier >= *press)
        return false;
    const std::optional<platform::PointerPosition> pointer = windows->pointer();
    if (!pointer)
        return false;
    for (const platform::DesktopWindow& window : windows->windows()) {
        if (window.pid != pid)
            continue;
        if (pointer->x >= window.x && pointer->x < window.x + window.width && pointer->y >= window.y &&
            pointer->y < window.y + window.height)
            return true;
    }
    return false;
}

// Links.

bool ReturnLinks::handle(const QUrl& url) {
    if (url.scheme().isEmpty() || !isReturnScheme(url.scheme()))
        return false;
    if (!model_)
        return true;
    // The accounts and their running Claude desktops as they are now, then the trail decides.
    model_->refreshProfiles(true, [self = QPointer<ReturnLinks>(this), url] {
        if (self)
            self->route(url);
    });
    return true;
}

void ReturnLinks::route(const QUrl& url) {
    if (!model_)
        return;
    std::vector<std::string> ids;
    for (const auto& account : accounts())
        ids.push_back(account.id());
    std::optional<profiles::ReturnTrail::Answer> answer = trail_.target(model_->scheduler().now(), ids);
    if (!answer) {
        // No account has a Claude desktop side: the shared Claude desktop takes it, if installed.
        if (auto app = profiles::ProfileManager::findClaudeApp())
            openLink(url, *app, std::nullopt);
        return;
    }
    if (answer->kind == profiles::ReturnTrail::Answer::Kind::one)
        send(url, answer->accounts.front());
    else
        ask(url, answer->accounts);
}

void ReturnLinks::ask(const QUrl& url, const std::vector<std::string>& ids) {
    std::vector<profiles::ClaudeProfile> candidates;
    const std::vector<profiles::ClaudeProfile> all = accounts();
    for (const std::string& id : ids) {
        auto it = std::find_if(all.begin(), all.end(), [&](const profiles::ClaudeProfile& p) { return p.id() == id; });
        if (it != all.end())
            candidates.push_back(*it);
        if (int(candidates.size()) == maxChoices)
            break;
    }

    if (!model_ || !model_->services().ask)
        return;
    AppModel::Question question{.title = askTitle, .text = askText, .choices = {}};
    std::vector<std::string> chosenIDs;
    for (const auto& candidate : candidates) {
        question.choices.push_back(candidate.displayName());
        chosenIDs.push_back(candidate.id());
    }
    model_->activateApplication();
    // The answer: a chosen account gets the link; Cancel, Escape or closing the window drops it.
    model_->services().ask(this, question,
                           [self = QPointer<ReturnLinks>(this), url, chosenIDs](std::optional<std::size_t> choice) {
                               if (self && choice && *choice < chosenIDs.size())
                                   self->send(url, chosenIDs[*choice]);
                           });
}

void ReturnLinks::send(const QUrl& url, const std::string& accountID) {
    if (!model_)
        return;
    trail_.done(accountID);
    for (const auto& instance : model_->instances())
        if (instance.profileID == accountID) {
            openLink(url, instance);
            return;
        }
    const std::vector<profiles::ClaudeProfile> all = accounts();
    auto it =
        std::find_if(all.begin(), all.end(), [&](const profiles::ClaudeProfile& p) { return p.id() == accountID; });
    if (it == all.end())
        return;
    model_->openDesktop(*it);
    waitForInstance(url, accountID, sendTries);
}

void ReturnLinks::waitForInstance(QUrl url, std::string accountID, int tries) {
    if (tries <= 0 || !model_)
        return; // it never showed up: the link is dropped without a message
    // One timer per try, each armed by the one before; nothing waits in between.
    model_->scheduler().after(sendTryInterval, this, [this, url, accountID, tries] {
        if (!model_)
            return;
        model_->refreshProfiles(true, [self = QPointer<ReturnLinks>(this), url, accountID, tries] {
            if (!self || !self->model_)
                return;
            for (const auto& instance : self->model_->instances())
                if (instance.profileID == accountID) {
                    // Seen running; it needs a moment before it takes links.
                    self->model_->scheduler().after(sendSettleDelay, self, [self, url, instance] {
                        if (self)
                            self->openLink(url, instance);
                    });
                    return;
                }
            self->waitForInstance(url, accountID, tries - 1);
        });
    });
}

bool ReturnLinks::allowedApp(const std::string& appPath) {
    const std::string real = realPath(appPath);
    if (real.empty() || !fs::path(real).has_extension() || fs::path(real).extension() != ".app")
        return false;
    if (auto shared = profiles::ProfileManager::findClaudeApp(); shared && realPath(*shared) == real)
        return true;
    const std::string copies = realPath(fs::path(profiles::DesktopInstances::privateCopyPath("x")).parent_path());
    return !copies.empty() && fs::path(real).parent_path() == copies;
}

void ReturnLinks::openLink(const QUrl& url, const profiles::DesktopInstance& instance) {
    openLink(url, instance.appPath, instance.dataDir);
}

void ReturnLinks::openLink(const QUrl& url, const std::string& appPath, const std::optional<std::string>& dataDir) {
    if (!model_)
        return;
    auto failed = [this] {
        model_->notify(failedTitle, failedBody);
        emit linkOpened(false);
    };
    const platform::DesktopPlatform* desktop = model_->desktop();
    // Only the shared Claude desktop or a private copy: a path from the process listing could name
    // any program.
    if (!desktop || !allowedApp(appPath)) {
        failed();
        return;
    }
    // A running Claude desktop takes a link the way Electron programs do here: a second start of its
    // executable with the same data folder hands the link to the first one and ends.
    platform::OpenRequest request{.application = appPath, .newInstance = true};
    if (dataDir)
        request.arguments.push_back("--user-data-dir=" + *dataDir);
    request.arguments.push_back(url.toEncoded().toStdString());
    model_->scheduler().offThread(
        this, [platform = model_->services().desktop, request] { return platform->opener.open(request).ok(); },
        [this, failed](bool ok) {
            if (!ok) {
                failed();
                return;
            }
            emit linkOpened(true);
        });
}

} // namespace ambervale::app
