/*
 * Checks the text written for desktop entries by reading it back with the key file parser. Values
 * pass through escaping on the way out, and the program path passes through quoting too, so the
 * tests compare both the exact text and the parsed keys.
 */
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/KeyFile.h"

#include <gtest/gtest.h>

using namespace ambervale::platform;

TEST(DesktopEntryText, OneGroupWithAKeyALineInOrderThatReadsBack) {
    const std::string text = desktopEntryText({{"Type", "Application"},
                                               {"Name", desktopEntryString("Claude \\ Work\tTab")},
                                               {"Exec", desktopExecArgument("/opt/My Apps/claude") + " %u"},
                                               {"X-Veltrane-Bundle", "/Applications/Claude.app"}});
    // The backslash is doubled and the tab becomes \t, while the path with a space is put in
    // quotes and %u stays outside them.
    EXPECT_EQ(text, "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name=Claude \\\\ Work\\tTab\n"
                    "Exec=\"/opt/My Apps/claude\" %u\n"
                    "X-Veltrane-Bundle=/Applications/Claude.app\n");
    const auto keys = keyFileGroup(text, "Desktop Entry");
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys.at("Exec"), "\"/opt/My Apps/claude\" %u");
    EXPECT_EQ(desktopExecProgram(keys.at("Exec")), "/opt/My Apps/claude");
}

TEST(DesktopEntryText, ALineBreakInAValueCannotAddAKey) {
    // Raw line feeds and carriage returns, alone or together, must be escaped; otherwise the rest
    // of the value would start a line of its own and be read as the key Hidden.
    for (const char* value : {"Ambervale\nHidden=true", "Ambervale\r\nHidden=true", "Ambervale\rHidden=true"}) {
        SCOPED_TRACE(value);
        const std::string text = desktopEntryText({{"Name", value}, {"Terminal", "false"}});
        const auto keys = keyFileGroup(text, "Desktop Entry");
        EXPECT_EQ(keys.count("Hidden"), 0u) << text;
        EXPECT_EQ(keys.size(), 2u) << text;
        EXPECT_EQ(keys.at("Name"), desktopEntryString(value)) << "the same escapes as a string value";
    }
}
