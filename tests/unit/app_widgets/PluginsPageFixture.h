#pragma once
// A model over a temporary home whose accounts' plugin files are written as Claude Code writes
// them, for the Plugins page's tests: the default account, accounts added by name, plugins given
// to each from the marketplace "lab" (each with one skill), and the page made and shown at 940 x
// 640 with its first read run.

#include "support/AppModelFixture.h"

#include "app/shell/Composition.h"
#include "app/widgets/plugins/PluginsView.h"
#include "core/common/Json.h"
#include "core/profiles/ProfileRegistry.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ambervale::app {

namespace fs = std::filesystem;

// A drag event of plain text sent straight to a target, as the drag system would; whether the
// target took it. Qt hands a drop (and a leave) to the target that took the last enter or move.
template <typename Event> bool sendDrag(QWidget* target, const QString& text) {
    QMimeData data;
    data.setText(text);
    Event event(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}
inline bool dragEnter(QWidget* target, const QString& text) {
    return sendDrag<QDragEnterEvent>(target, text);
}
inline bool dragOver(QWidget* target, const QString& text) {
    return sendDrag<QDragMoveEvent>(target, text);
}
inline bool dropOn(QWidget* target, const QString& text) {
    return sendDrag<QDropEvent>(target, text);
}

struct Held {
    std::string id;
    std::string version = "1.0.0";
    bool enabled = true;
};

class PluginsPageFixture : public fixtures::AppModelFixture {
protected:
    void SetUp() override { fs::create_directories(folder("(default)")); }

    fs::path folder(const std::string& account) const {
        return account == "(default)" ? home.path() / ".claude" : home.path() / (".claude-" + account);
    }
    void addAccount(const std::string& name) {
        profiles::ClaudeProfile p;
        p.name = name;
        p.code = profiles::ClaudeProfile::Code{.configDir = folder(name).string()};
        fs::create_directories(p.code->configDir);
        ASSERT_TRUE(profiles::ProfileRegistry::add(p).ok());
    }
    // The account's plugin files, each plugin with one skill, from the marketplace "lab".
    void give(const std::string& account, const std::vector<Held>& held) {
        Json installed = Json::object();
        Json enabled = Json::object();
        for (const auto& h : held) {
            const fs::path p = folder(account) / "plugins/cache" / h.id / h.version;
            fs::create_directories(p / "skills/s");
            home.write((p / "skills/s/SKILL.md").lexically_relative(home.path()), "x");
            installed[h.id] = Json::array({{{"scope", "user"}, {"installPath", p.string()}, {"version", h.version}}});
            enabled[h.id] = h.enabled;
        }
        const fs::path f = folder(account).lexically_relative(home.path());
        home.write(f / "plugins/installed_plugins.json", dumpCompact(Json{{"plugins", installed}}));
        home.write(f / "settings.json", dumpCompact(Json{{"enabledPlugins", enabled}}));
        home.write(f / "plugins/known_marketplaces.json",
                   dumpCompact(Json{{"lab", {{"source", {{"source", "directory"}, {"path", "/srv/lab"}}}}}}));
    }
    // A model whose board runs the program at `claude`.
    std::unique_ptr<AppModel> makeModelRunning(const fs::path& claude) {
        auto s = services();
        s.claudeCLI = [claude] { return std::optional<std::string>(claude.string()); };
        return std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    }
    std::unique_ptr<PluginsView> page(AppModel& model, int width = 940) {
        auto view = std::make_unique<PluginsView>(model);
        view->resize(width, 640);
        view->show();
        scheduler->runBackground(); // the read the page starts on screen
        return view;
    }
    static QWidget* current(PluginsView& view) {
        return view.findChild<QStackedWidget*>("plugins.content")->currentWidget();
    }
    static QString statusText(PluginsView& view) { return view.findChild<QLabel*>("statusText")->text(); }
};

} // namespace ambervale::app
