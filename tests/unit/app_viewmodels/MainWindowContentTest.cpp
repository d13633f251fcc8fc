// The main window's sidebar badges.

#include "app/viewmodels/MainWindowContent.h"

#include <gtest/gtest.h>

using namespace ambervale::app::mainwindow;

// Runs a table of sidebar sections and inbox counts through the badge calculation, then checks
// separately how a count becomes text or no text at all.
TEST(MainWindowContentTest, BadgesCountUnreadMessagesAndWaitingAccounts) {
    // Five plugins wait here across two accounts, so the expected 2 can only come from counting
    // the map's keys, not the entries in its vectors.
    const std::map<std::string, std::vector<std::string>> twoFollowers{{"work", {"lint@tools"}},
                                                                       {"client-acme", {"a@m", "b@m", "c@m", "d@m"}}};
    // The sessions badge is inbox minus read with a floor of zero: 7 and 5 give 2, while 3 and 5
    // give 0. Section keys match by case, so "Sessions" gets 0 despite nine messages.
    struct Case {
        const char* name;
        const char* section;
        BadgeInputs in;
        int badge;
    } cases[] = {
        {"more read than there are", "sessions", {.inboxMessages = 3, .readInboxCount = 5}, 0},
        {"two unread", "sessions", {.inboxMessages = 7, .readInboxCount = 5}, 2},
        {"none read", "sessions", {.inboxMessages = 4, .readInboxCount = 0}, 4},
        {"all read", "sessions", {.inboxMessages = 4, .readInboxCount = 4}, 0},
        {"accounts, not plugins", "plugins", {.waiting = twoFollowers}, 2},
        {"nobody waiting", "plugins", {.inboxMessages = 9}, 0},
        {"accounts has none", "accounts", {.inboxMessages = 9, .waiting = twoFollowers}, 0},
        {"usage has none", "usage", {.inboxMessages = 9, .waiting = twoFollowers}, 0},
        {"computers has none", "computers", {.inboxMessages = 9, .waiting = twoFollowers}, 0},
        {"not a section", "Sessions", {.inboxMessages = 9}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(badge(c.section, c.in), c.badge);
    }
}

TEST(MainWindowContentTest, ABadgeOfZeroShowsNothing) {
    // Zero and negative counts give no value rather than the text "0".
    EXPECT_EQ(badgeText(0), std::nullopt);
    EXPECT_EQ(badgeText(-1), std::nullopt);
    EXPECT_EQ(badgeText(2), "2");
    EXPECT_EQ(badgeText(120), "120");
}
