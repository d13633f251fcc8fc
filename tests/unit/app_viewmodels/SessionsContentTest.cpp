// The Sessions page's words and cut-offs, from plain values: the status line, which accounts get a
// section, running and idle rows with their move and "May message" states, the paired computers'
// sections and the message activity.

#include "app/viewmodels/SessionsContent.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app::sessionspage;
using messaging::AccountConfig;
using messaging::SessionRecord;
using messaging::TrellConfig;
using messaging::TrellEvent;
using messaging::TrellStatus;
using profiles::ClaudeProfile;
using AppSession = sessions::AppSession;

namespace {

// The optional parts matter by their absence: no status reads as idle, and without a session id a
// running session cannot be moved or traced to where it came from. The account is given as the
// path of its sessions folder.
SessionRecord record(std::string account, std::string name, std::optional<std::string> status = std::nullopt,
                     std::optional<std::string> sessionId = std::nullopt, std::int32_t pid = 100) {
    SessionRecord r;
    r.accountID = std::move(account);
    r.name = std::move(name);
    r.status = std::move(status);
    r.sessionId = std::move(sessionId);
    r.pid = pid;
    return r;
}

AppSession appSession(std::string title, std::string id = {}) {
    AppSession s;
    s.title = std::move(title);
    // Uses s.title and not the parameter, whose text has already been moved out on the line
    // before.
    s.sessionId = id.empty() ? "local_" + s.title : std::move(id);
    return s;
}

ClaudeProfile codeProfile(std::string name, std::string configDir, bool isDefault = false) {
    ClaudeProfile p;
    p.name = std::move(name);
    p.isDefault = isDefault;
    p.code = ClaudeProfile::Code{.configDir = std::move(configDir), .aliasName = "claude-" + p.name};
    return p;
}

// The allowed entries are session names, not ids. They decide which rows have their "May message"
// switch on.
AccountConfig account(std::string dir, std::string label, std::vector<std::string> allowed = {}, bool enabled = true) {
    return AccountConfig{.sessionsDir = std::move(dir),
                         .label = std::move(label),
                         .allowedSessions = std::move(allowed),
                         .enabled = enabled};
}

} // namespace

// An empty line means that nothing is shown, which holds for running and disabled alike. Starting
// has fixed words, while waiting, paused and failed pass on the text they were given.
TEST(SessionsContent, StatusLineAndHelp) {
    struct Case {
        TrellStatus status;
        std::optional<std::string> line;
    } cases[] = {
        {TrellStatus::running(), std::nullopt},
        {TrellStatus::disabled(), std::nullopt},
        {TrellStatus::starting(), "Starting…"},
        {TrellStatus::waiting("Waiting for a second account."), "Waiting for a second account."},
        {TrellStatus::paused("Paused for 2.1.400."), "Paused for 2.1.400."},
        {TrellStatus::failed("Could not listen."), "Could not listen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.value_or("(none)"));
        EXPECT_EQ(statusLine(c.status), c.line);
    }
    EXPECT_EQ(switchHelp("Hub"), "A ticked session can write to a ticked session of another account. In it, ask Claude "
                                 "to send a message to “Hub” that starts with “@Session name:”.");
}

TEST(SessionsContent, MovedSessionsReadOnlyAnObjectOfStrings) {
    EXPECT_TRUE(movedSessions(std::nullopt).empty());
    EXPECT_TRUE(movedSessions(Json::array({"a"})).empty());
    // One value that is not a string discards the whole object: the valid entry for s1 is lost
    // along with the number under s2. An absent value and an array likewise give an empty map.
    EXPECT_TRUE(movedSessions(Json{{"s1", "Work"}, {"s2", 3}}).empty());
    EXPECT_EQ(movedSessions(Json{{"s1", "Work"}, {"s2", "Laptop"}}), (MovedSessions{{"s1", "Work"}, {"s2", "Laptop"}}));
}

TEST(SessionsContent, AccountsWithSessionsAndEnabledOnly) {
    const auto running = record("/a/sessions", "api");
    const auto idleOne = appSession("Old chat");
    // A section needs an enabled account with at least one session, running or idle. The disabled
    // account has both kinds and must still be left out.
    const std::vector<AccountLists> all = {
        {account("/a/sessions", "Default"), {running}, {}},
        {account("/b/sessions", "work"), {}, {}},                         // no sessions
        {account("/c/sessions", "off", {}, false), {running}, {idleOne}}, // disabled
        {account("/d/sessions", "home"), {}, {idleOne}},                  // idle only
    };
    const auto shown = accounts(all);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].account.label, "Default");
    // The label stays as configured in the list; the change of letter case and hyphens for display
    // happens only in accountHeader.
    EXPECT_EQ(shown[1].account.label, "home");
    EXPECT_TRUE(accounts({{account("/c/sessions", "off", {}, false), {running}, {}}}).empty());
    EXPECT_EQ(accountHeader(account("/x", "client-acme")), "Client Acme");
    EXPECT_EQ(accountHeader(account("/x", "Default")), "Default");
    EXPECT_EQ(accountHeader(account("/x", "work")), "WORK");
}

TEST(SessionsContent, RunningRowMoveDetailAndSwitch) {
    const auto defaultProfile = codeProfile("default", "/h/.claude", true);
    const auto work = codeProfile("work", "/h/.claude-work");
    TrellConfig config;
    // Each folder is a profile's configDir with "/sessions" added, which ties a running session to
    // its profile and to its settings. Only "api" of the default account is ticked.
    config.accounts = {account("/h/.claude/sessions", "Default", {"api"}), account("/h/.claude-work/sessions", "work")};
    // Keyed by session id, so a record without one cannot be looked up and gets no "moved from"
    // words.
    const MovedSessions moved = {{"s-1", "Laptop"}};

    struct Case {
        const char* name;
        SessionRecord session;
        std::vector<ClaudeProfile> profiles;
        // True only for the status "busy"; "idle" and a missing status both give false.
        bool busy;
        std::string detail;
        bool canMove;
        std::string from;
        // The first value tells whether the switch is on, the second whether it can be used. An
        // account missing from the settings gives false for both.
        MayMessage may;
    } cases[] = {
        {"one profile: no move",
         record("/h/.claude/sessions", "api", "busy", "s-1"),
         {defaultProfile},
         true,
         "working, moved from Laptop",
         false,
         "",
         {true, true}},
        {"no session id: no move, no moved-from",
         record("/h/.claude/sessions", "api", "busy"),
         {defaultProfile, work},
         true,
         "working",
         false,
         "",
         {true, true}},
        {"no status: idle",
         record("/h/.claude-work/sessions", "web", std::nullopt, "s-2"),
         {defaultProfile, work},
         false,
         "idle",
         true,
         "work",
         {false, true}},
        {"from the default account",
         record("/h/.claude/sessions", "api", "idle", "s-3"),
         {defaultProfile, work},
         false,
         "idle",
         true,
         "(default)",
         {true, true}},
        {"no profile owns the folder",
         record("/elsewhere/sessions", "x", "busy", "s-4"),
         {defaultProfile, work},
         true,
         "working",
         false,
         "",
         {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moving needs three things at once: a second profile, a session id and a profile that
        // owns the folder. The first, second and last case each lack one of them. Where the move
        // is possible, the default account is named "(default)", not by its profile name
        // "default".
        const auto row = running(c.session, c.profiles, config, moved);
        EXPECT_EQ(row.busy, c.busy);
        EXPECT_EQ(row.detail, c.detail);
        EXPECT_EQ(row.canMove, c.canMove);
        EXPECT_EQ(row.moveFrom, c.from);
        EXPECT_EQ(row.mayMessage, c.may);
        EXPECT_EQ(row.id, c.session.id());
        EXPECT_EQ(row.mayMessageAccessibleName, c.session.name + " may message other accounts");
        // The session id is read only here, because in a case without one the optional is empty
        // and must not be dereferenced.
        if (c.canMove) {
            EXPECT_EQ(row.moveSession, *c.session.sessionId);
            EXPECT_EQ(row.moveAccessibleName, "Move " + c.session.name + " to another account");
        }
    }
}

TEST(SessionsContent, IdleGroupCutsAtEightUntilShownWhole) {
    TrellConfig config;
    // "chat 3" is ticked for the first account only, so exactly one of its rows should have the
    // switch on.
    config.accounts = {account("/a/sessions", "Default", {"chat 3"}), account("/b/sessions", "work")};
    std::vector<AppSession> nine;
    for (int i = 1; i <= 9; ++i)
        nine.push_back(appSession("chat " + std::to_string(i)));
    const AccountLists first{config.accounts[0], {}, nine};
    const AccountLists second{config.accounts[1], {}, nine};

    // Without idle sessions there is no group at all, not even a heading with a zero.
    EXPECT_FALSE(idle(AccountLists{config.accounts[0], {}, {}}, config, {}));

    auto group = idle(first, config, {});
    ASSERT_TRUE(group);
    // The heading counts all nine sessions although eight rows are shown; the button counts the
    // rest, 9 - 8 = 1.
    EXPECT_EQ(group->label, "Not running (9)");
    EXPECT_EQ(group->rows.size(), 8u);
    EXPECT_EQ(group->more, "Show 1 more");
    // Index 2 holds "chat 3", which shows that the rows keep the order of the list and that the
    // tick is matched by title.
    EXPECT_TRUE(group->rows[2].mayMessage.on);
    EXPECT_FALSE(group->rows[0].mayMessage.on);
    EXPECT_EQ(group->rows[0].openAccessibleName, "Open chat 1 in Claude");

    // Accounts are remembered here by their sessions folder, so showing one list whole leaves the
    // others cut.
    const ShowAll showAll = {"/a/sessions"};
    group = idle(first, config, showAll);
    EXPECT_EQ(group->rows.size(), 9u);
    EXPECT_FALSE(group->more);
    // Another account's list stays cut.
    EXPECT_EQ(idle(second, config, showAll)->rows.size(), 8u);

    // Eight sessions fit exactly, so the boundary case must not offer to show more.
    nine.pop_back();
    EXPECT_FALSE(idle(AccountLists{config.accounts[1], {}, nine}, config, {})->more);
}

TEST(SessionsContent, ComputerSections) {
    relay::PairedMac mac;
    mac.pairId = "pair-1";
    mac.peerName = "Studio";
    auto remote = [](std::string title, std::string profile, std::string state) {
        relay::RemoteSession s;
        // Has to come before the title is moved away on the next line, or the id could lose its
        // text.
        s.cliSessionId = "id-" + title;
        s.title = std::move(title);
        s.profile = std::move(profile);
        s.state = std::move(state);
        return s;
    };

    // With no rows the words depend on presence: an online computer is still being asked, an
    // offline one cannot answer until it is awake.
    auto online = computer(mac, {}, true, {});
    EXPECT_EQ(online.name, "Studio");
    EXPECT_EQ(online.presence, "online");
    EXPECT_EQ(online.empty, "Asking for its sessions…");
    auto offline = computer(mac, {}, false, {});
    EXPECT_EQ(offline.presence, "offline");
    EXPECT_EQ(offline.empty, "It needs to be awake with Ambervale running.");

    // The computer is offline but has a list, so its rows are shown and the empty text is absent.
    // Without a profile the caption drops the comma too, and the unknown state "odd" is worded as
    // idle instead of being left out.
    const auto listed = computer(mac,
                                 {remote("a", "Work", "busy"), remote("b", "", "running"),
                                  remote("c", "Default", "inactive"), remote("d", "Default", "odd")},
                                 false, {});
    EXPECT_FALSE(listed.empty);
    ASSERT_EQ(listed.rows.size(), 4u);
    EXPECT_EQ(listed.rows[0].marker, Marker::busy);
    EXPECT_EQ(listed.rows[0].caption, "Work, working");
    EXPECT_EQ(listed.rows[1].marker, Marker::idle);
    EXPECT_EQ(listed.rows[1].caption, "idle");
    EXPECT_EQ(listed.rows[2].marker, Marker::inactive);
    EXPECT_EQ(listed.rows[2].caption, "Default, not running");
    EXPECT_EQ(listed.rows[3].caption, "Default, idle");
    EXPECT_EQ(listed.rows[0].bringAccessibleName, "Bring a here");

    // Eleven is one above the limit of ten for a paired computer, which is not the eight used for
    // an account's idle sessions.
    std::vector<relay::RemoteSession> many;
    for (int i = 0; i < 11; ++i)
        many.push_back(remote(std::to_string(i), "Work", "running"));
    auto cut = computer(mac, many, true, {});
    EXPECT_EQ(cut.rows.size(), 10u);
    EXPECT_EQ(cut.more, "Show 1 more");
    // The key here is the pair id, not the computer's name, which two computers could share.
    auto whole = computer(mac, many, true, {"pair-1"});
    EXPECT_EQ(whole.rows.size(), 11u);
    EXPECT_FALSE(whole.more);
    // Back to exactly ten, where all rows fit and no button may appear.
    many.pop_back();
    auto ten = computer(mac, many, true, {});
    EXPECT_EQ(ten.rows.size(), 10u);
    EXPECT_FALSE(ten.more);
}

TEST(SessionsContent, ActivityLeavesInfoOutAndShowsEight) {
    const TimePoint t = fromEpochSeconds(1'700'000'000);
    auto event = [&](TrellEvent::Kind kind, std::string text) { return TrellEvent(kind, std::move(text), t); };
    using K = TrellEvent::Kind;

    // The info events sit between the others, and only those others are numbered. Rows reading 1
    // to 5 therefore show both that info is gone and that the order is kept.
    const std::vector<TrellEvent> mixed = {event(K::forwarded, "1"), event(K::info, "i1"), event(K::rejected, "2"),
                                           event(K::dropped, "3"),   event(K::info, "i2"), event(K::sent, "4"),
                                           event(K::received, "5")};
    auto shown = activity(mixed, 3, 1);
    // The totals come from the two numbers passed in, not from counting the list, which is why
    // they need not agree with the five rows.
    EXPECT_EQ(shown.counts, "3 delivered, 1 not delivered");
    EXPECT_FALSE(shown.empty);
    ASSERT_EQ(shown.rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(shown.rows[i].text, std::to_string(i + 1));

    auto onlyInfo = activity({event(K::info, "a"), event(K::info, "b")}, 0, 0);
    // The list is not empty, but nothing is left once info is taken out, so the page says there
    // are no messages.
    EXPECT_EQ(onlyInfo.empty, "No messages yet.");
    EXPECT_TRUE(onlyInfo.rows.empty());

    std::vector<TrellEvent> twelve;
    // Warnings are not filtered out, so all twelve events qualify and only the limit brings the
    // number down to eight.
    for (int i = 0; i < 12; ++i)
        twelve.push_back(event(K::warning, std::to_string(i)));
    EXPECT_EQ(activity(twelve, 0, 0).rows.size(), 8u);

    // Pairs each kind with its symbol and tint. Info has no entry, since such events do not reach
    // the rows.
    struct Mark {
        K kind;
        const char* symbol;
        Tint tint;
    } marks[] = {
        {K::forwarded, "arrow.left.arrow.right", Tint::green},
        {K::rejected, "arrow.uturn.backward", Tint::orange},
        {K::dropped, "minus.circle", Tint::secondary},
        {K::sent, "paperplane", Tint::green},
        {K::received, "tray.and.arrow.down", Tint::green},
        {K::warning, "exclamationmark.triangle", Tint::orange},
        {K::error, "xmark.octagon", Tint::red},
    };
    for (const auto& m : marks) {
        SCOPED_TRACE(m.symbol);
        EXPECT_EQ(eventMark(m.kind), (EventMark{m.symbol, m.tint}));
    }
}
