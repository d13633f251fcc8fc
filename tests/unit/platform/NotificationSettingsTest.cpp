// Which desktops have notification settings we can open, and with what command.

#include "platform/linux/NotificationSettings.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ambervale;
namespace fs = std::filesystem;

// The search path is passed in as an argument and names a folder made here, so the results don't
// depend on what the machine has installed.
TEST(NotificationSettings, KnownDesktopsWithTheirProgramInstalled) {
    ambervale::testing::TempHome home;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    for (const char* program : {"gnome-control-center", "systemsettings"}) {
        std::ofstream(bin / program) << "#!/bin/sh\n";
        // A file made by ofstream has no execute bit; this sets it, so a lookup that wants
        // executables accepts the stubs.
        fs::permissions(bin / program, fs::perms::owner_all);
    }
    // The desktops form a colon-separated list and an item must match whole: "ubuntu:GNOME" finds
    // GNOME, "GNOMEX" finds nothing.
    struct Case {
        const char* desktops;
        std::optional<std::vector<std::string>> command;
    } cases[] = {
        {"GNOME", std::vector<std::string>{(bin / "gnome-control-center").string(), "notifications"}},
        {"ubuntu:GNOME", std::vector<std::string>{(bin / "gnome-control-center").string(), "notifications"}},
        {"KDE", std::vector<std::string>{(bin / "systemsettings").string(), "kcm_notifications"}},
        {"XFCE", std::nullopt},
        {"", std::nullopt},
        {"GNOMEX", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktops);
        EXPECT_EQ(platform::notificationSettingsCommand(c.desktops, bin.string()), c.command);
    }
    // This folder is never created, so a search path naming a missing folder is covered too.
    EXPECT_EQ(platform::notificationSettingsCommand("GNOME", (home.path() / "empty").string()), std::nullopt)
        << "a desktop whose settings program is missing has none";
}
