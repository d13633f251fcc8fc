#include "app/shell/Snapshot.h"

#include "app/services/updates/Updater.h"
#include "app/shell/StartArguments.h"
#include "app/widgets/accounts/AccountsPage.h"
#include "app/widgets/cleanup/CleanupView.h"
#include "app/widgets/doctor/DoctorView.h"
#include "app/widgets/main/MainWindow.h"
#include "app/widgets/messages/MessagesView.h"
#include "app/widgets/movesession/MoveSessionView.h"
#include "app/widgets/newprofile/NewProfileView.h"
#include "app/widgets/plugins/AskSheet.h"
#include "app/widgets/plugins/PluginTable.h"
#include "app/widgets/plugins/PluginsView.h"
#include "app/widgets/sessions/SessionsPage.h"
#include "app/widgets/settings/AboutTab.h"
#include "app/widgets/settings/AdvancedTab.h"
#include "app/widgets/settings/GeneralTab.h"
#include "app/widgets/settings/MessagesTab.h"
#include "app/widgets/tray/MenuBarIcon.h"
#include "app/widgets/tray/MenuView.h"
#include "app/widgets/usage/UsageView.h"
#include "app/widgets/welcome/WelcomeView.h"
#include "core/common/FileIO.h"
#include "core/doctor/Doctor.h"
#include "core/profiles/ProfileManager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace ambervale::app::Snapshot {

namespace fs = std::filesystem;

namespace {

constexpr int enlargement = 8;

std::string pathFor(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / (name + ".png")).string();
}

void writeScreen(const QImage& image, const std::string& folder, const std::string& name) {
    const std::string path = pathFor(folder, name);
    if (writePNG(image, path)) {
        std::printf("wrote %s\n", path.c_str());
        std::fflush(stdout);
    }
}

MenuActions inertActions(AppModel& model) {
    MenuActions actions = MenuActions::forModel(model);
    actions.closePanel = [] {};
    return actions;
}

// A model with an update offer, for the two update menus. It reads the accounts itself, so it shows
// the prepared model's.
std::unique_ptr<AppModel> updateModel(const ModelFactory& makeModel, bool ready) {
    std::unique_ptr<AppModel> offered = makeModel ? makeModel() : nullptr;
    if (offered)
        offered->updater().setFound(Updater::Offer{.version = "1.0.1", .ready = ready});
    return offered;
}

// A view that keeps the update model it shows alive for as long as it exists.
QWidget* menuOver(std::unique_ptr<AppModel> model) {
    if (!model)
        return nullptr;
    AppModel* shown = model.get();
    auto* view = new MenuView(*shown, inertActions(*shown));
    QObject::connect(view, &QObject::destroyed, [owned = std::shared_ptr<AppModel>(std::move(model))] {});
    return view;
}

// A window whose content reads off the GUI thread when it appears (the cleanup plan, the move
// candidates): `begin` starts it, and the picture waits for its first answer, 5 s at most.
template <typename View, typename Signal> QWidget* answered(View* view, Signal signal, void (View::*begin)()) {
    QEventLoop wait;
    QTimer::singleShot(5000, &wait, &QEventLoop::quit);
    QObject::connect(view, signal, &wait, &QEventLoop::quit);
    (view->*begin)();
    wait.exec();
    return view;
}

// The first account whose Claude desktop lists Code-tab sessions, else none.
std::optional<std::string> accountWithSessions(const AppModel& model) {
    for (const auto& profile : model.profiles()) {
        auto listed = model.sidebarListed().find(profile.id());
        if (profile.desktop && profile.code && listed != model.sidebarListed().end() && listed->second > 0)
            return profile.id();
    }
    return std::nullopt;
}

// The cleanup window as the setup checks open it for the first account with Code-tab sessions, the
// first kind that has sessions opened.
QWidget* cleanupWindow(AppModel& model) {
    model.setCleanupProfile(accountWithSessions(model));
    auto* view = new CleanupView(model);
    answered(view, &CleanupView::planned, &CleanupView::appear);
    for (const auto& [kind, list] : view->plan().byKind) {
        if (!list.empty()) {
            view->setExpanded(kind, true);
            break;
        }
    }
    return view;
}

// The id of the last account; none without accounts.
std::optional<std::string> lastAccount(const AppModel& model) {
    return model.profiles().empty() ? std::nullopt : std::optional(model.profiles().back().id());
}

// Preparation steps 1 to 3: the live sessions as the service would see them, whether `claude` is
// found, and the accounts read afresh. The refresh reads off the GUI thread; the snapshot waits for
// it, as nothing else runs.
void readAccounts(AppModel& model) {
    model.previewScan();
    model.setClaudeCLIInstalled(profiles::ProfileManager::claudeCLI().has_value());
    bool refreshed = false;
    QEventLoop wait;
    model.refreshProfiles(false, [&] {
        refreshed = true;
        wait.quit();
    });
    if (!refreshed)
        wait.exec();
}

// Step 4: the setup checks over the accounts, their statuses and the messaging configuration, the
// machine's facts gathered now; every other fact keeps its initial value.
void checkSetup(AppModel& model) {
    doctor::Doctor::Facts facts;
    facts.profiles = model.profiles();
    facts.statuses = model.statuses();
    facts.trellEnabled = model.config().enabled;
    facts.socketDir = model.config().socketDir;
    model.runDoctorNow(std::move(facts));
}

// Step 5: every account's plugins read and shown on the board.
void readPlugins(AppModel& model) {
    PluginBoard& board = model.plugins();
    board.show(PluginBoard::read(board.profiles()));
}

// Step 6: the usage scan over the Claude Code accounts, its line printed with usageLine.
void scanUsage(AppModel& model) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t replies = model.scanUsageNow();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s\n", usageLine(seconds, replies).c_str());
    std::fflush(stdout);
}

// Step 7: the question of "plugins-ask": every plugin of the board's first account dropped on every
// account, the first one included (the board leaves it out).
std::optional<PluginBoard::Ask> pluginsQuestion(AppModel& model) {
    PluginBoard& board = model.plugins();
    const auto accounts = board.profiles();
    if (accounts.empty())
        return std::nullopt;
    const std::string first = accounts.front().id();
    std::vector<PluginBoard::Item> items;
    if (auto held = board.plugins().find(first); held != board.plugins().end())
        for (const auto& plugin : held->second)
            items.push_back({first, plugin.id});
    std::vector<std::string> ids;
    for (const auto& account : accounts)
        ids.push_back(account.id());
    return board.question(board.jobs(items, ids));
}

} // namespace

Prepared prepare(AppModel& model, ModelFactory makeModel) {
    readAccounts(model);
    checkSetup(model);
    readPlugins(model);
    scanUsage(model);
    return Prepared{.model = model, .makeModel = std::move(makeModel), .question = pluginsQuestion(model)};
}

std::string usageLine(double seconds, std::size_t replies) {
    // to_chars writes the C locale's "." whatever the process's locale says.
    char number[64];
    const auto [end, failed] = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 1);
    const std::string written = failed == std::errc() ? std::string(number, end) : std::string("0.0");
    return "usage scan: " + written + " s, " + std::to_string(replies) + " replies";
}

bool writePNG(const QImage& image, const fs::path& path) {
    if (image.isNull())
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    return writeFileAtomic(path, std::string_view(bytes.constData(), std::size_t(bytes.size())), {.followLinks = false})
        .ok();
}

// The view on the window background, laid out once and drawn at a pixel ratio of 1. Nothing the view
// schedules for later is waited for.
QImage render(QWidget* view, QSize frameSize) {
    QWidget frame;
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.setAutoFillBackground(true);
    frame.setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    if (frameSize.width() > 0 && frameSize.height() > 0) {
        frame.setFixedSize(frameSize);
    } else if (frameSize.height() > 0) {
        frame.setFixedHeight(frameSize.height());
        frame.setFixedWidth(std::max(view->sizeHint().width(), view->minimumSizeHint().width()));
    } else {
        layout->setSizeConstraint(QLayout::SetFixedSize);
        frame.adjustSize();
    }
    frame.show();
    // The layout pass itself: what showing the view changed (rows it fills in, a pane it picks) is
    // laid out before the picture is taken. Nothing else that was posted runs.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (frameSize.width() <= 0 && frameSize.height() <= 0)
        frame.adjustSize();
    // A view with nothing to draw (the empty question) gives no picture, and the render is skipped.
    if (frame.size().isEmpty())
        return {};
    QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(frame.palette().color(QPalette::Window));
    frame.render(&image);
    return image;
}

// The renders in their order; each screen's issue fills in its row. A row without a view writes
// nothing and prints nothing.
const std::vector<Render>& renders() {
    static const std::vector<Render> table{
        {"menu", {}, [](Prepared& p) -> QWidget* { return new MenuView(p.model, inertActions(p.model)); }},
        {"settings-general", {620, 860}, [](Prepared& p) -> QWidget* { return new GeneralTab(p.model); }},
        {"settings-messages", {620, 620}, [](Prepared& p) -> QWidget* { return new MessagesTab(p.model); }},
        {"settings-advanced", {620, 760}, [](Prepared& p) -> QWidget* { return new AdvancedTab(p.model); }},
        {"settings-about", {620, 500}, [](Prepared& p) -> QWidget* { return new AboutTab(p.model); }},
        {"accounts", {780, 520}, [](Prepared& p) -> QWidget* { return new AccountsPage(p.model); }},
        {"accounts-last",
         {780, 520},
         [](Prepared& p) -> QWidget* { return new AccountsPage(p.model, lastAccount(p.model)); }},
        {"sessions", {780, 760}, [](Prepared& p) -> QWidget* { return new SessionsPage(p.model); }},
        {"main", {980, 660}, [](Prepared& p) -> QWidget* { return new MainWindow(p.model); }},
        {"new-profile", {}, [](Prepared& p) -> QWidget* { return new NewProfileView(p.model); }},
        {"welcome",
         {},
         [](Prepared& p) -> QWidget* {
             AppModel& m = p.model;
             return new WelcomeView(m,
                                    [&m] { return MenuBarIcon::forModel(m, MenuBarIcon::Appearance::light, 1).image; });
         }},
        {"messages", {}, [](Prepared& p) -> QWidget* { return new MessagesView(p.model); }},
        {"doctor", {}, [](Prepared& p) -> QWidget* { return new DoctorView(p.model); }},
        {"usage", {640, 900}, [](Prepared& p) -> QWidget* { return new UsageView(p.model); }},
        {"move-session",
         {0, 760},
         [](Prepared& p) -> QWidget* {
             // As the Sessions page opens it for an account with sessions.
             if (auto from = accountWithSessions(p.model))
                 p.model.setMoveRequest(MoveRequest{.from = *from, .session = std::nullopt});
             return answered(new MoveSessionView(p.model), &MoveSessionView::loaded, &MoveSessionView::start);
         }},
        {"plugins", {940, 640}, [](Prepared& p) -> QWidget* { return new PluginsView(p.model); }},
        {"plugins-table",
         {760, 460},
         [](Prepared& p) -> QWidget* {
             return new PluginTable(p.model.plugins(), [](const plugins::InstalledPlugin&) { return true; });
         }},
        {"plugins-ask",
         {},
         [](Prepared& p) -> QWidget* {
             if (!p.question)
                 return new QWidget;
             return new AskSheet(p.model, *p.question);
         }},
        {"cleanup", {0, 700}, [](Prepared& p) -> QWidget* { return cleanupWindow(p.model); }},
        {"menu-update", {}, [](Prepared& p) { return menuOver(updateModel(p.makeModel, false)); }},
        {"menu-update-ready", {}, [](Prepared& p) { return menuOver(updateModel(p.makeModel, true)); }},
    };
    return table;
}

std::optional<std::string> folder(const std::vector<std::string>& arguments) {
    return valueAfter(arguments, "--snapshot");
}

QImage menuBarStrip(const AppModel& model, bool dark, bool update) {
    const auto appearance = dark ? MenuBarIcon::Appearance::dark : MenuBarIcon::Appearance::light;
    const auto dots = MenuBarIcon::openProfileColors(model);
    const int iconWidth = MenuBarIcon::width(dots.size());
    const auto icon = MenuBarIcon::image(MenuBarIcon::symbolFor(model), dots, update, appearance, enlargement);
    QImage strip((iconWidth + 16) * enlargement, 24 * enlargement, QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(1);
    strip.fill(QColor::fromRgbF(dark ? 0.16f : 0.93f, dark ? 0.16f : 0.93f, dark ? 0.16f : 0.93f, 1.0f));
    QPainter painter(&strip);
    // 8 points from the left and 3 from the bottom, before enlargement.
    const QRectF target(8 * enlargement, (24 - 3 - 18) * enlargement, iconWidth * enlargement, 18 * enlargement);
    QImage pixels = icon.image;
    pixels.setDevicePixelRatio(1);
    painter.drawImage(target, pixels);
    return strip;
}

void run(AppModel& model, const std::string& folder, ModelFactory makeModel) {
    Prepared prepared = prepare(model, std::move(makeModel));

    std::error_code ignored;
    fs::create_directories(folder, ignored);

    struct Strip {
        const char* name;
        bool dark;
        bool update;
    };
    for (const Strip& strip : {Strip{"menubar-light", false, false}, Strip{"menubar-dark", true, false},
                               Strip{"menubar-update-light", false, true}, Strip{"menubar-update-dark", true, true}})
        (void)writePNG(menuBarStrip(model, strip.dark, strip.update), pathFor(folder, strip.name));

    for (const Render& row : renders()) {
        if (!row.view)
            continue; // its screen is not built yet
        if (QWidget* view = row.view(prepared))
            writeScreen(render(view, row.frame), folder, row.name);
    }
    // The run ends here: the application's destructor would wait for the work the views started
    // on show (a setup-check run asks gh for up to 15 s), which the pictures do not need.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace ambervale::app::Snapshot
