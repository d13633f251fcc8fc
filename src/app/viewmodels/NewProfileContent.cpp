/*
 * Turns the state of the add-account window into its texts, rules and preview without keeping any
 * state between calls. The typed text goes through name first, and the formed name then feeds
 * problem, hint, canCreate and preview. The with… functions take a request by value and return the
 * changed copy, so the caller has to store the result. Once an account exists, createdProfile
 * finds it in the list, signedIn judges it and done writes the closing page.
 */
#include "app/viewmodels/NewProfileContent.h"

#include "app/viewmodels/ListTexts.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileNaming.h"

#include <algorithm>

namespace ambervale::app::newprofile {

using profiles::ClaudeProfile;
using profiles::NewProfileRequest;

NewProfileRequest initialRequest() {
    return NewProfileRequest{.name = "",
                             .desktop = true,
                             .code = true,
                             .seedCodeSetup = true,
                             .copyDesktopConnectors = false,
                             .isolateGitHub = false,
                             .ownCopy = true,
                             .color = std::nullopt};
}

// " My  Work! " is trimmed and lowered to "my  work!", becomes "my--work-" and ends as "my-work".
// Text with no ASCII letter or number gives an empty name, which problem, hint, canCreate and
// preview each handle.
std::string name(std::string_view typed) {
    std::string replaced;
    for (const auto& character : graphemes(toLower(trimSpacesAndTabs(typed)))) {
        // The size test keeps out a letter that carries a combining mark: it is one grapheme of
        // several bytes, so the whole of it becomes a single hyphen.
        const bool asciiLetter = character.size() == 1 && ((character[0] >= 'a' && character[0] <= 'z') ||
                                                           (character[0] >= 'A' && character[0] <= 'Z'));
        replaced += asciiLetter || isNumber(character) ? character : std::string("-");
    }
    // The pieces are views into `replaced`, which must stay unchanged until join has copied them.
    std::vector<std::string_view> pieces;
    std::string_view rest = replaced;
    while (!rest.empty()) {
        const auto dash = rest.find('-');
        // Without a further hyphen, substr runs to the end and gives the last piece. Skipping
        // empty pieces is what removes leading, trailing and repeated hyphens.
        if (auto piece = rest.substr(0, dash); !piece.empty())
            pieces.push_back(piece);
        if (dash == std::string_view::npos)
            break;
        // After a trailing hyphen this leaves an empty rest, which ends the loop.
        rest.remove_prefix(dash + 1);
    }
    return join(pieces, "-");
}

std::optional<std::string> problem(const std::string& name, const std::vector<ClaudeProfile>& existing) {
    // An empty name is not reported as a problem, so an untouched form shows no error. canCreate
    // therefore has to test for it separately.
    if (name.empty())
        return std::nullopt;
    return profiles::ProfileNaming::validate(name, existing);
}

std::optional<std::string> hint(const std::string& name, std::string_view typed,
                                const std::optional<std::string>& problem) {
    // The comparison uses the raw typed text: "work" gives no hint, while "Work" or "work " does,
    // because the command will differ from what was typed.
    if (problem || name.empty() || name == typed)
        return std::nullopt;
    return "Its command in Terminal will be claude-" + name + ".";
}

bool canCreate(const std::string& name, const std::optional<std::string>& problem, const NewProfileRequest& request) {
    return !name.empty() && !problem && (request.desktop || request.code);
}

// With withOwnCopy this keeps one invariant: a request with a colour also has an own copy. Setting
// either field directly can break it. Clearing the colour leaves the own copy as it was.
NewProfileRequest withColor(NewProfileRequest request, const std::optional<std::string>& color) {
    request.color = color;
    if (color)
        request.ownCopy = true;
    return request;
}

NewProfileRequest withOwnCopy(NewProfileRequest request, bool on) {
    request.ownCopy = on;
    if (!on)
        request.color = std::nullopt;
    return request;
}

const std::vector<OptionRow>& optionRows() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<OptionRow> rows = {
        {Option::desktop, "Claude for Mac",
         "The Claude app, with its own sign-in, chats, projects and connectors for this account."},
        {Option::code, "Claude Code",
         "The claude command in Terminal, and the Code tab of this account's Claude, with its own settings, memory and "
         "sign-in."},
        {Option::ownCopy, "Own copy of Claude",
         "A private copy of Claude.app for this account (a few MB). Clicking the account brings its window forward "
         "instead of opening another, and it can have its own Dock colour. Ambervale keeps it up to date."},
        {Option::seedCodeSetup, "Copy my Claude Code setup",
         "Brings over your settings, CLAUDE.md, skills, commands, agents, hooks, plugins and MCP servers from "
         "~/.claude. Never your conversations, history or sign-in."},
        {Option::copyDesktopConnectors, "Copy my Desktop MCP connectors",
         "Adds the connectors from your default Claude to this account."},
        {Option::isolateGitHub, "Separate GitHub CLI login",
         "gh commands run by Claude in this account use their own GitHub account. Sign in once with gh auth login "
         "inside it."},
    };
    return rows;
}

bool isOn(const NewProfileRequest& request, Option option) {
    switch (option) {
    case Option::desktop:
        return request.desktop;
    case Option::code:
        return request.code;
    case Option::ownCopy:
        return request.ownCopy;
    case Option::seedCodeSetup:
        return request.seedCodeSetup;
    case Option::copyDesktopConnectors:
        return request.copyDesktopConnectors;
    case Option::isolateGitHub:
        return request.isolateGitHub;
    }
    return false;
}

// The own copy and the connectors depend on the desktop part, the setup copy and the GitHub login
// on the code part. Only the enabled state is worked out here: a disabled row keeps its stored
// value, and isOn can still report it as on.
bool isEnabled(const NewProfileRequest& request, Option option) {
    switch (option) {
    case Option::desktop:
    case Option::code:
        return true;
    case Option::ownCopy:
    case Option::copyDesktopConnectors:
        return request.desktop;
    case Option::seedCodeSetup:
    case Option::isolateGitHub:
        return request.code;
    }
    return true;
}

// Turning a part off leaves the options that depend on it untouched, so they come back as they
// were when the part is turned on again.
NewProfileRequest withOption(NewProfileRequest request, Option option, bool on) {
    switch (option) {
    case Option::desktop:
        request.desktop = on;
        break;
    case Option::code:
        request.code = on;
        break;
    case Option::ownCopy:
        // Goes through withOwnCopy so that turning the copy off also clears the colour; setting
        // the field here would skip that rule.
        return withOwnCopy(std::move(request), on);
    case Option::seedCodeSetup:
        request.seedCodeSetup = on;
        break;
    case Option::copyDesktopConnectors:
        request.copyDesktopConnectors = on;
        break;
    case Option::isolateGitHub:
        request.isolateGitHub = on;
        break;
    }
    return request;
}

// Does not ask for an own copy, since withColor turns that on when a colour is chosen.
bool colourEnabled(const NewProfileRequest& request) {
    return request.desktop;
}

// The connectors flag survives turning the desktop part off, so both have to be tested.
bool showsConnectorWarning(const NewProfileRequest& request) {
    return request.desktop && request.copyDesktopConnectors;
}

std::vector<PreviewRow> preview(const NewProfileRequest& request, const std::string& name,
                                const Environment& environment) {
    if (name.empty())
        return {};
    // The plan is made from a copy that carries the formed name; whatever name the request already
    // holds is ignored.
    auto named = request;
    named.name = name;
    const auto plan = profiles::ProfileManager::plan(named, environment);
    std::vector<PreviewRow> rows;
    // A path the plan leaves out gets no row, so the number of rows follows from the plan.
    auto add = [&rows](const char* label, const std::optional<std::string>& path) {
        if (path)
            rows.push_back(PreviewRow{.label = label, .path = tildify(*path)});
    };
    add("Claude's data", plan.dataDir);
    add("Launcher", plan.launcherPath);
    add("Code folder", plan.configDir);
    // The command is a name, not a path; tildify leaves it as it is.
    add("Command", plan.aliasName);
    add("GitHub CLI", plan.ghConfigDir);
    return rows;
}

// Matches the stored name exactly, not the id or the display name. The result points into
// `profiles` and is valid only while that vector lives unchanged; null means nothing was created
// or it is not listed yet.
const ClaudeProfile* createdProfile(const std::vector<ClaudeProfile>& profiles,
                                    const std::optional<std::string>& created) {
    if (!created)
        return nullptr;
    auto found = std::find_if(profiles.begin(), profiles.end(),
                              [&](const ClaudeProfile& profile) { return profile.name == *created; });
    return found == profiles.end() ? nullptr : &*found;
}

bool signedIn(const ClaudeProfile& profile, const std::map<std::string, profiles::AccountInfo>& accounts,
              const std::map<std::string, profiles::ProfileStatus>& statuses) {
    if (accounts.contains(profile.id()))
        return true;
    // A profile without a status entry counts as not signed in on the desktop side.
    auto status = statuses.find(profile.id());
    return status != statuses.end() && status->second.desktopSignedIn;
}

// The Google note and the open button are set only when not signed in; otherwise they keep their
// empty defaults.
DonePage done(const ClaudeProfile& profile, bool signedIn, const std::vector<std::string>& notes) {
    const auto title = profile.displayName();
    DonePage page{
        .title = title + " is added",
        .lead = signedIn ? "It is signed in to Claude. You're done."
                         : "Now sign in to Claude with that account. In the Claude window that opens, choose “Continue "
                           "with email” and type the code from the email.",
        .closeTitle = signedIn ? "Done" : "Later",
    };
    if (!signedIn && profile.desktop)
        page.googleNote = "Signing in with Google needs every other Claude window quit first.";
    page.notes = bulletLines(notes);
    if (!signedIn) {
        page.opensDesktop = profile.desktop.has_value();
        // With both parts present the desktop one wins: the button opens Claude, and Claude Code
        // only when there is no desktop part.
        page.openTitle = page.opensDesktop ? "Open Claude " + title : std::string("Open Claude Code");
    }
    return page;
}

} // namespace ambervale::app::newprofile
