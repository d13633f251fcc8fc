// `Veltrane --snapshot DIR` on a fixture home, without a display: the screens written in order (the
// menu renders, the accounts, sessions and add-account screens at their sizes) and the
// four tray-icon strips with their pixel sizes, one "wrote" line per render, exit status 0, and
// nothing started (no instance socket, no service socket, no registry entry).

#include "core/common/FileIO.h"
#include "core/common/Text.h"
#include "support/Fixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

using ambervale::testing::TempHome;
namespace fs = std::filesystem;

namespace {

// Runs a command line and returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {"", -1};
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

TEST(Snapshot, WritesTheMenuRendersAndTheTrayIconStrips) {
    TempHome home;
    ambervale::testing::ClaudeCodeAccount(home.path() / ".claude-alice").signedIn("alice@example.com");
    home.write(".config/pellmoor/profiles.json", R"({"profiles":[{"name":"alice","code":{"configDir":")" +
                                                     (home.path() / ".claude-alice").string() + R"("}}]})");
    std::string environment = "env -i PATH=/usr/bin:/bin";
    for (const auto& [key, value] : home.environment())
        environment += " " + key + "=" + quoted(value);
    // The renders show which Claude desktops run, read from the process list: in a pid namespace of its
    // own the program sees none of the stubs other tests run beside this one.
    const bool ownProcesses = run("unshare --pid --fork --mount-proc true 2>/dev/null").second == 0;
    const std::string isolated = ownProcesses ? "unshare --pid --fork --mount-proc " : "";
    // A relative folder with missing parents, under the home as working folder.
    const auto [output, status] = run("cd " + quoted(home.path().string()) + " && " + isolated + environment + " " +
                                      quoted(AMBERVALE_VELTRANE_BIN) + " --snapshot shots/a/b 2>/dev/null");
    ASSERT_EQ(status, 0) << output;
    // One "wrote" line per file, in the render table's order; screens not built yet write nothing.
    const fs::path folder = home.path() / "shots" / "a" / "b";
    std::string expected;
    for (const char* name : {"menu",
                             "settings-general",
                             "settings-messages",
                             "settings-advanced",
                             "settings-about",
                             "accounts",
                             "accounts-last",
                             "sessions",
                             "main",
                             "new-profile",
                             "welcome",
                             "messages",
                             "doctor",
                             "usage",
                             "move-session",
                             "plugins",
                             "plugins-table",
                             "plugins-ask",
                             "cleanup",
                             "menu-update",
                             "menu-update-ready"})
        if (fs::exists(folder / (std::string(name) + ".png")))
            expected += "wrote shots/a/b/" + std::string(name) + ".png\n";
    EXPECT_EQ(output, expected);
    struct Fixed {
        const char* name;
        int width, height; // 0: the view's own
    } fixed[] = {{"settings-general", 620, 860}, {"settings-messages", 620, 620}, {"settings-advanced", 620, 760},
                 {"settings-about", 620, 500},   {"messages", 520, 560},          {"welcome", 520, 0},
                 {"accounts", 780, 520},         {"accounts-last", 780, 520},     {"sessions", 780, 760},
                 {"new-profile", 480, 0}};
    for (const auto& f : fixed) {
        SCOPED_TRACE(f.name);
        QImage image(QString::fromStdString((folder / (std::string(f.name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), f.width);
        if (f.height)
            EXPECT_EQ(image.height(), f.height);
        else
            EXPECT_GT(image.height(), 300);
    }

    for (const char* name : {"menu", "menu-update", "menu-update-ready"}) {
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString((folder / (std::string(name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 340) << "the panel is 340 points wide, at one pixel per point";
        EXPECT_GT(image.height(), 150);
    }
    const QImage main(QString::fromStdString((folder / "main.png").string()));
    EXPECT_EQ(main.size(), QSize(980, 660)) << "the main window in its fixed frame";
    const QImage offered(QString::fromStdString((folder / "menu-update.png").string()));
    const QImage ready(QString::fromStdString((folder / "menu-update-ready.png").string()));
    EXPECT_EQ(offered.height(), ready.height()) << "the same accounts, once offered and once ready";

    // No Claude desktop runs here: the icon has no dots, 18 points wide, and each strip is
    // (18 + 16) x 8 by 192 pixels.
    for (const char* name : {"menubar-light", "menubar-dark", "menubar-update-light", "menubar-update-dark"}) {
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString((folder / (std::string(name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), (18 + 16) * 8);
        EXPECT_EQ(image.height(), 192);
    }
    const QImage light(QString::fromStdString((folder / "menubar-light.png").string()));
    const QImage dark(QString::fromStdString((folder / "menubar-dark.png").string()));
    EXPECT_EQ(light.pixel(2, 2), qRgb(237, 237, 237)) << "white level 0.93";
    EXPECT_EQ(dark.pixel(2, 2), qRgb(41, 41, 41)) << "white level 0.16";

    // Snapshot mode starts nothing.
    EXPECT_FALSE(fs::exists(home.path() / "run" / "Veltrane" / "instance.sock"));
    EXPECT_TRUE(fs::is_empty(home.path() / ".claude-alice" / "sessions") ||
                !fs::exists(home.path() / ".claude-alice" / "sessions"));
}
