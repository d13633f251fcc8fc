// The setup-check rules: facts in, findings out, as a table of named cases. Each case names the
// area it looks at (empty: the whole list) and the findings expected there, in order, as id, level,
// fix and button label, plus a text the title or detail must hold where the wording decides.

#include "core/doctor/Doctor.h"
#include "core/doctor/DoctorTexts.h"
#include "core/profiles/ProfileRegistry.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::doctor::Doctor {
// How a finding shows in a failure message.
void PrintTo(const Check& c, std::ostream* out) {
    *out << c.id << " [" << int(c.level) << "] " << c.title << " | " << c.detail << " | "
         << (c.fix ? int(c.fix->kind) : -1) << " " << c.fixLabel.value_or("-");
}
} // namespace ambervale::doctor::Doctor

namespace ambervale::doctor {
namespace {

using Doctor::Check;
using Doctor::Facts;
using Doctor::Fix;
using Doctor::Level;
using messaging::TrellStatus;
using profiles::ClaudeProfile;
using profiles::ProfileStatus;
using CopyState = profiles::ProfileManager::CopyState;

// One expected finding. A row that gives just an id and a level still claims something about the
// other two values: expectRows compares fix and label in each row, so leaving them out means the
// finding must have neither. Leaving out the text skips that comparison instead.
struct Row {
    std::string id;
    Level level;
    std::optional<Fix> fix = std::nullopt;
    // Independent of the fix: a copy that is behind while its app runs is expected to carry the
    // label "Update" with no fix.
    std::optional<std::string> label = std::nullopt;
    std::string text = {}; // held by the title or the detail, when not empty
};

// Builds accounts and facts by hand over a temporary home, so a case starts from a state known to
// be fine and changes the one fact it is about. Some paths are real folders under that home,
// because the rules' answer also depends on whether an account's data folder is on disk.
class DoctorRules : public ::testing::Test {
protected:
    // A string rather than a path, so that the cases can append to it. The expected texts show
    // paths below it with ~ in front, as in ~/.claude-work.
    std::string home() const { return temp.path().string(); }

    // The default account with a Claude Code side, as the model lists it first.
    ClaudeProfile defaultAccount() const {
        // No folder is created for this account and no finding is expected from that: with fine()
        // as its status it yields an empty block, without even an "ok" row.
        ClaudeProfile p;
        p.name = "default";
        p.isDefault = true;
        p.code = ClaudeProfile::Code{
            .configDir = home() + "/.claude", .aliasName = "claude", .shell = "zsh", .rcPath = home() + "/.zshrc"};
        // Both app paths are the same here, while work() gives its account an app of its own
        // beside the main one.
        p.desktop = ClaudeProfile::Desktop{.dataDir = home() + "/.config/Claude",
                                           .appPath = "/Applications/Claude.app",
                                           .claudeAppPath = "/Applications/Claude.app"};
        return p;
    }

    // "work" with the given parts; its data folder exists.
    ClaudeProfile work(bool desktop = true, bool code = true, const std::string& name = "work") const {
        // The name feeds each path and the command: "client-acme" gets the data folder
        // .config/Claude-client-acme, the config folder .claude-client-acme and the command
        // claude-client-acme. A part switched off stays an empty optional, which is how the rules
        // tell a desktop-only account from one with a Code side.
        ClaudeProfile p;
        p.name = name;
        if (desktop) {
            const auto data = temp.path() / ".config" / ("Claude-" + name);
            // Has to exist on disk, or the account would be reported as not opened yet (see the
            // case that points dataDir at /no-such-folder). The app path below is not created;
            // launcherExists in the status speaks for it.
            std::filesystem::create_directories(data);
            p.desktop = ClaudeProfile::Desktop{.dataDir = data.string(),
                                               .appPath = home() + "/Applications/Claude " + name + ".app",
                                               .claudeAppPath = "/Applications/Claude.app"};
        }
        // Without this part the account has no config folder of its own, and a desktop app started
        // with one is then reported as "instead of the default".
        if (code)
            p.code = ClaudeProfile::Code{.configDir = home() + "/.claude-" + name,
                                         .aliasName = "claude-" + name,
                                         .shell = "zsh",
                                         .rcPath = home() + "/.zshrc"};
        return p;
    }

    // An account with nothing wrong.
    static ProfileStatus fine() {
        // These three are needed for a clean result: left at their defaults they give the
        // launcher, sign-in and config folder findings, as the case "no status yet" shows. The
        // remaining fields keep their defaults, which raise nothing.
        return ProfileStatus{.desktopSignedIn = true, .launcherExists = true, .configDirExists = true};
    }

    // Facts in which Claude, the trell and gh are fine and `profile` is the one account.
    Facts withAccount(const ClaudeProfile& profile, ProfileStatus status = fine()) const {
        // The trell's facts are left at their defaults, which the rules read as switched on and
        // running.
        Facts f;
        f.claudeAppPath = "/Applications/Claude.app";
        f.claudeCLIPath = home() + "/.local/bin/claude";
        f.ghPath = "/usr/bin/gh";
        f.ghSignedIn = true;
        f.profiles = {profile};
        // Facts about an account are keyed by its id, not its name: "work" for work(), but
        // "(default)" for the default account. An entry under the wrong key would go unnoticed by
        // the rules, and the account would look as if it had no status.
        f.statuses[profile.id()] = status;
        return f;
    }

    ambervale::testing::TempHome temp;
};

// Compares the findings of one area with the rows, position by position, so order counts as much
// as content. An empty row list is a real expectation: the area must have no findings.
void expectRows(const std::vector<Check>& all, const std::string& area, const std::vector<Row>& rows) {
    std::vector<Check> seen;
    for (const Check& c : all) {
        if (area.empty() || c.area == area)
            seen.push_back(c);
    }
    // Must be fatal, since the loop below indexes seen by the rows' positions. It leaves just this
    // function, so the caller carries on with its next case.
    ASSERT_EQ(seen.size(), rows.size()) << ::testing::PrintToString(seen);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(seen[i].id, rows[i].id);
        EXPECT_EQ(seen[i].level, rows[i].level) << ::testing::PrintToString(seen[i]);
        EXPECT_EQ(seen[i].fix, rows[i].fix) << ::testing::PrintToString(seen[i]);
        EXPECT_EQ(seen[i].fixLabel, rows[i].label) << ::testing::PrintToString(seen[i]);
        // Title and detail are joined with " | " before the search, so one text can pin the end of
        // the title and the start of the detail together, as "The trell is paused | Paused for"
        // does.
        if (!rows[i].text.empty()) {
            EXPECT_NE((seen[i].title + " | " + seen[i].detail).find(rows[i].text), std::string::npos)
                << ::testing::PrintToString(seen[i]);
        }
    }
}

// The facts are a function rather than a value, so they are built when the case's turn comes, with
// its name already in the failure trace. Most of these functions refer to the test's local helpers
// and must not outlive the test.
struct Case {
    std::string name;
    std::function<Facts()> facts;
    std::string area;
    std::vector<Row> rows;
};

TEST_F(DoctorRules, TableOfFactsAndFindings) {
    const std::string W = "Account \u00B7 WORK"; // short names are written in capitals
    const std::string D = "Account \u00B7 Default";
    const std::string getClaude = "Get Claude\u2026";
    const std::string cleanUp = "Clean Up\u2026";

    // The tidy finding needs both numbers to reach their threshold: 50 listed with 10 removable
    // gives it, while 49 with 10, or 50 with 9, leaves the account at "ok".
    auto sidebar = [&](int listed, int removable) {
        Facts f = withAccount(work());
        f.sidebarCounts["work"] = {listed, removable};
        return f;
    };
    // Starts from fine(), so the copy's state is the one thing that can raise a finding. Whether
    // the app runs matters for a copy that is behind: closed, it gets the updateCopy fix; running,
    // it gets no fix and a text saying that it is updated on quitting.
    auto copy = [&](CopyState state, bool running) {
        ProfileStatus s = fine();
        s.copy = state;
        s.desktopRunning = running;
        return withAccount(work(), s);
    };
    // The icon has three states. No value leaves the map without an entry, meaning not known, and
    // that must stay silent; false is the one that asks for the colour to be reapplied.
    auto coloured = [&](std::optional<bool> icon) {
        ClaudeProfile p = work();
        p.desktop->color = "teal";
        Facts f = withAccount(p);
        if (icon)
            f.hasCustomIcon["work"] = *icon;
        return f;
    };
    // Two layers of optional, because "not known" and "known to have no folder" differ. An empty
    // outer value adds no entry and gives no finding; an outer value holding an empty inner one
    // records a start without a folder, which is a problem for an account with a Code side and
    // right for one without.
    auto started = [&](std::optional<std::optional<std::string>> dir, ClaudeProfile p) {
        Facts f = withAccount(p);
        if (dir)
            f.runningConfigDirs[p.id()] = *dir;
        return f;
    };
    // No accounts and no gh here, so these facts also raise findings elsewhere; the cases using it
    // look at the "Trell" area alone.
    auto trell = [&](TrellStatus status, std::vector<std::string> versions, bool enabled = true) {
        Facts f;
        f.claudeAppPath = "/Applications/Claude.app";
        f.trellEnabled = enabled;
        f.trellStatus = std::move(status);
        f.untrustedVersions = std::move(versions);
        return f;
    };

    // The first case has an empty area and so fixes the whole list for default facts: Claude, then
    // the trell, then gh. The others narrow the view to one area, which lets them leave unrelated
    // facts unset.
    const std::vector<Case> cases = {
        {"nothing known",
         [] { return Facts(); },
         "",
         {{"claude", Level::problem, Fix::installClaude(), getClaude},
          {"trell", Level::ok, std::nullopt, std::nullopt, "The trell is running"},
          {"gh", Level::warning, Fix::installGH(), "Get gh\u2026", "The GitHub CLI isn't installed"}}},
        {"only Claude Code",
         [] {
             // With one half of Claude present, the single "claude" problem splits into two rows,
             // and the absent half drops to info. The app row keeps the install fix and its
             // button.
             Facts f;
             f.claudeCLIPath = "/usr/local/bin/claude";
             return f;
         },
         "Claude",
         {{"claude-app", Level::info, Fix::installClaude(), getClaude},
          {"claude-cli", Level::ok, std::nullopt, std::nullopt, "/usr/local/bin/claude"}}},
        {"only Claude desktop",
         [] {
             // The reverse of the case above: the missing command line tool is also info, but
             // comes without a fix.
             Facts f;
             f.claudeAppPath = "/Applications/Claude.app";
             return f;
         },
         "Claude",
         {{"claude-app", Level::ok}, {"claude-cli", Level::info, std::nullopt, std::nullopt, "nothing to trell"}}},
        {"registry corrupt",
         [] {
             Facts f;
             f.registryCorrupt = true;
             return f;
         },
         "Accounts",
         {{"registry", Level::problem, std::nullopt, std::nullopt, "isn't valid JSON"}}},
        {"sidebar 50 of which 10 removable",
         [&] { return sidebar(50, 10); },
         W,
         {{"work-tidy", Level::info, Fix::cleanUp("work"), cleanUp, "50 Code sessions in its sidebar"}}},
        {"sidebar 49", [&] { return sidebar(49, 10); }, W, {{"work-ok", Level::ok}}},
        {"sidebar 9 removable", [&] { return sidebar(50, 9); }, W, {{"work-ok", Level::ok}}},
        {"default sidebar",
         [&] {
             // The finding's id begins with "default-", while the count's key and the fix's
             // argument are "(default)". Mixing the two up would aim the clean-up at an account
             // that doesn't exist.
             Facts f = withAccount(defaultAccount());
             f.sidebarCounts["(default)"] = {80, 12};
             return f;
         },
         D,
         {{"default-tidy", Level::info, Fix::cleanUp("(default)"), cleanUp, "12 are empty"}}},
        {"copy behind while running",
         [&] { return copy(CopyState::behind, true); },
         W,
         {{"work-copy", Level::warning, std::nullopt, "Update", "updated when you quit it"}}},
        {"copy behind, closed",
         [&] { return copy(CopyState::behind, false); },
         W,
         {{"work-copy", Level::warning, Fix::updateCopy("work"), "Update", "Your main Claude is newer."}}},
        {"copy without version",
         [&] { return copy(CopyState::unknown, false); },
         W,
         {{"work-copy", Level::info, std::nullopt, std::nullopt, "has no version"}}},
        {"copy current", [&] { return copy(CopyState::current, true); }, W, {{"work-ok", Level::ok}}},
        {"colour gone",
         [&] { return coloured(false); },
         W,
         {{"work-color", Level::warning, Fix::reapplyColor("work"), "Reapply"}}},
        {"colour, no icon known", [&] { return coloured(std::nullopt); }, W, {{"work-ok", Level::ok}}},
        {"colour, icon there", [&] { return coloured(true); }, W, {{"work-ok", Level::ok}}},
        {"no colour, icon gone",
         [&] {
             // A missing icon matters just for an account with a colour; this one has none, so
             // false is no finding.
             Facts f = withAccount(work());
             f.hasCustomIcon["work"] = false;
             return f;
         },
         W,
         {{"work-ok", Level::ok}}},
        {"started, nothing known", [&] { return started(std::nullopt, work()); }, W, {{"work-ok", Level::ok}}},
        {"started without a folder",
         [&] { return started(std::optional<std::string>(), work()); },
         W,
         {{"work-env", Level::problem, Fix::restartDesktop("work"), "Restart",
           "It was started with no folder of its own instead of ~/.claude-work, so new Code sessions"}}},
        {"started with its folder",
         [&] { return started(home() + "/.claude-work", work()); },
         W,
         {{"work-ok", Level::ok}}},
        {"started with another folder",
         [&] { return started(home() + "/.claude-other", work()); },
         W,
         {{"work-env", Level::problem, Fix::restartDesktop("work"), "Restart",
           "It was started with ~/.claude-other instead of ~/.claude-work"}}},
        {"started with its folder spelt otherwise",
         [&] { return started(home() + "/.claude-work/", work()); },
         W,
         {{"work-env", Level::problem, Fix::restartDesktop("work"), "Restart"}}},
        {"started with a folder, no Code side",
         [&] { return started(home() + "/.claude", work(true, false)); },
         W,
         {{"work-env", Level::problem, Fix::restartDesktop("work"), "Restart", "~/.claude instead of the default"}}},
        {"started without a folder, no Code side",
         [&] { return started(std::optional<std::string>(), work(true, false)); },
         W,
         {{"work-ok", Level::ok}}},
        {"default started with a folder",
         [&] { return started(home() + "/.claude-work", defaultAccount()); },
         D,
         {{"default-env", Level::problem, Fix::restartDesktop("(default)"), "Restart",
           "It was started with ~/.claude-work, so its new Code sessions go to that account."}}},
        {"default started without one", [&] { return started(std::optional<std::string>(), defaultAccount()); }, D, {}},
        {"Claude Code only",
         [&] { return withAccount(work(false, true)); },
         W,
         {{"work-ok", Level::ok, std::nullopt, std::nullopt, "Looks right | Claude Code"}}},
        {"both parts",
         [&] { return withAccount(work()); },
         W,
         {{"work-ok", Level::ok, std::nullopt, std::nullopt, "Looks right | Claude for Mac and Claude Code"}}},
        {"Claude desktop only",
         [&] { return withAccount(work(true, false)); },
         W,
         {{"work-ok", Level::ok, std::nullopt, std::nullopt, "Looks right | Claude for Mac"}}},
        {"the default account never looks right", [&] { return withAccount(defaultAccount()); }, D, {}},
        {"command missing from its file",
         [&] {
             // The file has an entry, so it counts as read, and its list lacks claude-work. A file
             // without an entry is a different matter: it gives no finding, as "file not known"
             // expects.
             Facts f = withAccount(work(false, true));
             f.aliasesInRC[home() + "/.zshrc"] = {"claude-other"};
             return f;
         },
         W,
         {{"work-alias", Level::warning, std::nullopt, std::nullopt,
           "The claude-work command is missing | It isn't in ~/.zshrc any more."}}},
        {"command in its file",
         [&] {
             Facts f = withAccount(work(false, true));
             f.aliasesInRC[home() + "/.zshrc"] = {"claude-work"};
             return f;
         },
         W,
         {{"work-ok", Level::ok}}},
        {"file not known", [&] { return withAccount(work(false, true)); }, W, {{"work-ok", Level::ok}}},
        {"everything wrong with an account",
         [&] {
             // A status left at its defaults already reports launcher, sign-in and config folder;
             // the two lines below add the wrong-account and shared-account findings. All five are
             // expected together, in this order.
             ProfileStatus s;
             s.openOnWrongAccount = true;
             s.sharesAccountWith = {"home", "(default)"};
             ClaudeProfile p = work();
             // The data folder is missing too, yet no work-data row is expected: the missing
             // launcher is reported in its place.
             p.desktop->dataDir = home() + "/no-such-folder";
             return withAccount(p, s);
         },
         W,
         {{"work-launcher", Level::problem, std::nullopt, std::nullopt,
           "~/Applications/Claude work.app doesn't exist."},
          {"work-signin", Level::info},
          {"work-wrong", Level::warning},
          {"work-shared", Level::warning, std::nullopt, std::nullopt, "Same account as home, (default)"},
          {"work-code", Level::info, std::nullopt, std::nullopt,
           "~/.claude-work is created the first time you run claude-work."}}},
        {"launcher there, data folder not yet",
         [&] {
             // Here the launcher exists, so the missing data folder is reported. It also stands in
             // for the sign-in finding: desktopSignedIn is false, but "Not opened yet" is the one
             // row.
             ClaudeProfile p = work();
             p.desktop->dataDir = home() + "/no-such-folder";
             ProfileStatus s = fine();
             s.desktopSignedIn = false;
             return withAccount(p, s);
         },
         W,
         {{"work-data", Level::info, std::nullopt, std::nullopt, "Not opened yet"}}},
        {"no status yet",
         [&] {
             Facts f = withAccount(work());
             // An account without an entry is treated like one whose flags are all false, rather
             // than being skipped. Its data folder exists, so the sign-in row appears this time.
             f.statuses.clear();
             return f;
         },
         W,
         {{"work-launcher", Level::problem}, {"work-signin", Level::info}, {"work-code", Level::info}}},
        {"paused with two versions",
         [&] {
             // While paused, the trust fix sits on the trell's own row and the button names the
             // versions. There is no separate "versions" row, and with an empty version list the
             // pause has no fix at all.
             return trell(TrellStatus::paused("Paused for 2.2.0."), {"2.2.0", "2.3.0"});
         },
         "Trell",
         {{"trell", Level::warning, Fix::trustVersions(), "Trust 2.2.0, 2.3.0", "The trell is paused | Paused for"}}},
        {"paused without versions",
         [&] { return trell(TrellStatus::paused("Paused."), {}); },
         "Trell",
         {{"trell", Level::warning}}},
        {"running with two versions",
         [&] {
             // The same versions on a running trell leave its row at "ok" and move to a second
             // row, where the title names them and the button just says "Trust".
             return trell(TrellStatus::running(), {"2.2.0", "2.3.0"});
         },
         "Trell",
         {{"trell", Level::ok},
          {"versions", Level::info, Fix::trustVersions(), "Trust", "New Claude Code version: 2.2.0, 2.3.0"}}},
        {"failed",
         [&] { return trell(TrellStatus::failed("The socket is gone."), {}); },
         "Trell",
         {{"trell", Level::problem, Fix::revealLog(), "Show Log", "The socket is gone."}}},
        {"waiting",
         [&] { return trell(TrellStatus::waiting("Waiting for a second account."), {}); },
         "Trell",
         {{"trell", Level::info, std::nullopt, std::nullopt, "The trell is waiting | Waiting for a second account."}}},
        {"disabled by the service",
         [&] { return trell(TrellStatus::disabled(), {}); },
         "Trell",
         {{"trell", Level::info, Fix::turnTrellOn(), "Turn On", "The trell is off | "}}},
        {"starting", [&] { return trell(TrellStatus::starting(), {}); }, "Trell", {{"trell", Level::ok}}},
        {"switched off, all else wrong",
         [&] {
             // The switch outranks the rest: with enabled false, the failure, the waiting version,
             // the name clash and the socket folder all give way to the single "off" row.
             Facts f = trell(TrellStatus::failed("boom"), {"2.2.0"}, false);
             f.sessionsNamedLikeTrell = {"Work"};
             f.socketDirWritable = false;
             return f;
         },
         "Trell",
         {{"trell", Level::info, Fix::turnTrellOn(), "Turn On",
           "The trell is off | Sessions in different accounts can't reach each other."}}},
        {"name clash and sockets",
         [&] {
             // A running trell keeps its "ok" row, and the clash and the folder each add one after
             // it. The account names are joined as they come, so "?" is printed unchanged.
             Facts f = trell(TrellStatus::running(), {});
             f.sessionsNamedLikeTrell = {"Work", "?"};
             f.socketDirWritable = false;
             f.socketDir = "/run/user/1000/cc-socks";
             return f;
         },
         "Trell",
         {{"trell", Level::ok},
          {"name-clash", Level::warning, std::nullopt, std::nullopt,
           "A session is also called \"Ambervale\" | In Work, ?. Sessions can't tell it from the trell when they "
           "send to \"Ambervale\". Rename the session (/rename), or give the trell another name in Settings \u2192 "
           "Trell."},
          {"sockets", Level::problem, std::nullopt, std::nullopt,
           "Can't write to /run/user/1000/cc-socks | Claude Code and the trell talk through this folder."}}},
        {"updates through an update framework",
         [] {
             Facts f;
             // Default facts have no gh, which would normally give a warning here. With this set,
             // gh is not looked at and the area stays empty.
             f.usesSparkle = true;
             return f;
         },
         "Updates",
         {}},
        {"gh signed in",
         [] {
             Facts f;
             f.ghPath = "/usr/bin/gh";
             f.ghSignedIn = true;
             return f;
         },
         "Updates",
         {{"gh", Level::ok, std::nullopt, std::nullopt, "Updates can be downloaded | Through gh."}}},
        {"gh signed out",
         [] {
             Facts f;
             // ghSignedIn stays false. Unlike a missing gh, which has an install fix, being signed
             // out is answered with a command to run and no button.
             f.ghPath = "/usr/bin/gh";
             return f;
         },
         "Updates",
         {{"gh", Level::warning, std::nullopt, std::nullopt, "gh isn't signed in | Run gh auth login"}}},
    };

    // One failing case doesn't stop the others; both traces, the case's name and the row's id,
    // show where a mismatch belongs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRows(Doctor::run(c.facts()), c.area, c.rows);
    }
}

// Gives each block at least one finding, so that its position can be seen, and checks that the
// summary level is the highest found.
TEST_F(DoctorRules, BlocksComeInTheirOrderAndWorstSumsThemUp) {
    // No findings count as "ok", so an empty list has a defined answer.
    EXPECT_EQ(Doctor::worst({}), Level::ok);
    EXPECT_EQ(Doctor::worst(Doctor::run(Facts())), Level::problem);

    Facts f = withAccount(work());
    ClaudeProfile other = work(false, true, "client-acme");
    f.profiles = {defaultAccount(), work(), other};
    // withAccount has stored a status for "work" alone, so this account needs its own to count as
    // fine.
    f.statuses["client-acme"] = fine();
    // Without a finding the default account would have no block, and its place in the order
    // couldn't be checked. The corrupt registry below does the same for "Accounts".
    f.runningConfigDirs["(default)"] = home() + "/.claude-work";
    f.registryCorrupt = true;
    std::vector<std::string> areas;
    for (const Check& c : Doctor::run(f)) {
        // Neighbouring findings of one area collapse into one entry. An area that came back later
        // would be listed twice and fail the comparison, so this also checks that blocks are not
        // split.
        if (areas.empty() || areas.back() != c.area)
            areas.push_back(c.area);
    }
    EXPECT_EQ(areas, (std::vector<std::string>{"Claude", "Accounts", "Account \u00B7 Default", "Account \u00B7 WORK",
                                               "Account \u00B7 Client Acme", "Trell", "Updates"}));
    EXPECT_EQ(Doctor::worst(Doctor::run(withAccount(work()))), Level::ok);
}

TEST_F(DoctorRules, RegistryDetailNamesTheFileInTildeForm) {
    Facts f;
    f.registryCorrupt = true;
    auto checks = Doctor::run(f);
    auto it = std::find_if(checks.begin(), checks.end(), [](const Check& c) { return c.id == "registry"; });
    // Has to stop the test before the iterator is dereferenced.
    ASSERT_NE(it, checks.end());
    EXPECT_EQ(it->detail, "~/.config/pellmoor/profiles.json isn't valid JSON. Ambervale won't change it until "
                          "it's fixed.");
}

// Two accounts flagged as default must not both be reported. The wrong start folder makes sure
// there is a finding to count: it has to appear once, and nothing may appear under the second
// one's name.
TEST_F(DoctorRules, OnlyTheFirstDefaultAccountCounts) {
    ClaudeProfile second = defaultAccount();
    second.name = "shadow";
    Facts f = withAccount(defaultAccount());
    f.profiles.push_back(second);
    f.runningConfigDirs["(default)"] = home() + "/.claude-x";
    auto checks = Doctor::run(f);
    EXPECT_EQ(std::count_if(checks.begin(), checks.end(), [](const Check& c) { return c.id == "default-env"; }), 1);
    EXPECT_TRUE(std::none_of(checks.begin(), checks.end(), [](const Check& c) { return c.id.starts_with("shadow"); }))
        << "a second default account is skipped as an account of its own";
}

// Compares the text word for word, so a change to the wording has to be made here as well.
TEST_F(DoctorRules, TheHelpTextOfTheReportPromisesOnlyWhatItKeeps) {
    EXPECT_EQ(texts::reportHelp, "A plain-text summary to send to support. It holds paths, versions and account "
                                 "names; no sign-in details or messages.");
}

} // namespace
} // namespace ambervale::doctor
