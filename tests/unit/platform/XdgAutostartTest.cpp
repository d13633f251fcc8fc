// Launch at login as an XDG autostart entry.

#include "platform/linux/XdgAutostart.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

using ambervale::platform::XdgAutostart;
using ambervale::testing::TempHome;

// The state lives in the entry file: enabling writes it, disabling deletes it, and isEnabled
// follows.
TEST(XdgAutostart, RegisteringWritesAnEntryThatStartsTheProgramAndUnregisteringRemovesIt) {
    TempHome home;
    XdgAutostart item("/opt/Veltrane/bin/Veltrane");
    // The expected path comes from the temporary home, so this also shows that the test won't
    // touch the user's real autostart folder.
    EXPECT_EQ(XdgAutostart::defaultEntryFile(), home.paths().configHome / "autostart" / "Veltrane.desktop");
    EXPECT_FALSE(item.isEnabled());

    ASSERT_TRUE(item.setEnabled(true).ok());
    EXPECT_TRUE(item.isEnabled());
    std::string text = home.read(".config/autostart/Veltrane.desktop");
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/opt/Veltrane/bin/Veltrane\n"), std::string::npos);

    ASSERT_TRUE(item.setEnabled(false).ok());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(false).ok()) << "unregistering twice is not an error";
}

TEST(XdgAutostart, EntriesSwitchedOffByTheDesktopCountAsDisabled) {
    TempHome home;
    XdgAutostart item("/usr/bin/Veltrane");
    // Each entry is otherwise complete, so the one added line alone decides: the file being there
    // is not enough to count as enabled.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(line);
        home.write(".config/autostart/Veltrane.desktop",
                   std::string("[Desktop Entry]\nType=Application\nExec=/usr/bin/Veltrane\n") + line + "\n");
        EXPECT_FALSE(item.isEnabled());
    }
    // Here Hidden=true stands under a later group header, so it says nothing about the entry
    // itself.
    home.write(".config/autostart/Veltrane.desktop",
               "[Desktop Entry]\nExec=/usr/bin/Veltrane\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(item.isEnabled()) << "only the main group counts";
}

TEST(XdgAutostart, ExecLineQuotesReservedCharactersAndRefusesControlCharacters) {
    struct Case {
        const char* name;
        const char* path;
        const char* exec; // the Exec value as written in the file
    };
    // The value is escaped twice, once for the quoted argument and once for the file's strings, so
    // one backslash in the path becomes four. The percent sign is doubled but needs no quotes.
    const Case cases[] = {
        {"space", "/home/a b/Veltrane", "\"/home/a b/Veltrane\""},
        {"percent", "/opt/100%/Veltrane", "/opt/100%%/Veltrane"},
        {"dollar and backtick", "/opt/$x`y`/V", "\"/opt/\\\\$x\\\\`y\\\\`/V\""},
        {"quote", "/opt/a\"b/V", "\"/opt/a\\\\\"b/V\""},
        {"backslash", "/opt/a\\b/V", "\"/opt/a\\\\\\\\b/V\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = XdgAutostart::entryText(c.path);
        ASSERT_TRUE(text.ok());
        EXPECT_NE(text->find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << *text;
    }
    // Written as it is, the line feed would end the Exec line and make "Hidden=true/V" a line of
    // its own. Such a path is refused, not escaped, and so is a relative one.
    EXPECT_FALSE(XdgAutostart::entryText("/opt/evil\nHidden=true/V").ok());
    EXPECT_FALSE(XdgAutostart::entryText("relative/Veltrane").ok());

    TempHome home;
    // The constructor takes the path without complaint; the refusal comes from setEnabled, and
    // afterwards the item still counts as disabled.
    XdgAutostart bad("/opt/evil\n[Desktop Entry]/V");
    EXPECT_FALSE(bad.setEnabled(true).ok());
    EXPECT_FALSE(bad.isEnabled());
}
