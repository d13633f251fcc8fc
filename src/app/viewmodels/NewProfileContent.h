#pragma once
// What the add-account window says and allows, from plain values: the name formed from what was
// typed, its problem and hint, the option rows with their enabled states, the two option rules
// (a colour asks for an own copy; no own copy, no colour), the plan's preview rows, whether
// "Add Account" may run, and the done page's texts.

#include "core/common/Paths.h"
#include "core/profiles/AccountInfo.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileCreation.h"
#include "core/profiles/ProfileStatus.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::newprofile {

// The request the window starts with, and returns to on close(): both parts, the Claude Code setup
// copied, an own copy, no colour.
profiles::NewProfileRequest initialRequest();

// The account name formed from the typed text: spaces and tabs trimmed, lower case, every character
// that is neither an ASCII letter nor a number (any character with a numeric value, "²" too)
// turned into "-", then the pieces between hyphens joined by single hyphens.
std::string name(std::string_view typed);
// None for an empty name, else what ProfileNaming::validate says about it.
std::optional<std::string> problem(const std::string& name, const std::vector<profiles::ClaudeProfile>& existing);
// "Its command in Terminal will be claude-<name>." when there is no problem and the name differs
// from what was typed; none otherwise.
std::optional<std::string> hint(const std::string& name, std::string_view typed,
                                const std::optional<std::string>& problem);
// A name, no problem, and at least one part.
bool canCreate(const std::string& name, const std::optional<std::string>& problem,
               const profiles::NewProfileRequest& request);

// The colour rule: choosing a colour (not none) also asks for an own copy.
profiles::NewProfileRequest withColor(profiles::NewProfileRequest request, const std::optional<std::string>& color);
// The own-copy rule: turning it off clears the colour.
profiles::NewProfileRequest withOwnCopy(profiles::NewProfileRequest request, bool on);

// The option rows in order; the connector warning sits between connectors and GitHub.
enum class Option { desktop, code, ownCopy, seedCodeSetup, copyDesktopConnectors, isolateGitHub };
struct OptionRow {
    Option option;
    std::string title;
    std::string detail;
    bool operator==(const OptionRow&) const = default;
};
const std::vector<OptionRow>& optionRows();
bool isOn(const profiles::NewProfileRequest& request, Option option);
bool isEnabled(const profiles::NewProfileRequest& request, Option option);
// Sets an option through the rules above.
profiles::NewProfileRequest withOption(profiles::NewProfileRequest request, Option option, bool on);
// The colour row is enabled while the Claude desktop part is on.
bool colourEnabled(const profiles::NewProfileRequest& request);
// The connector warning shows while both the desktop part and its connectors are on.
bool showsConnectorWarning(const profiles::NewProfileRequest& request);
inline constexpr const char* connectorWarning = "Connector settings are copied as they are, including any API keys or "
                                                "tokens they hold, which belong to your default account.";

// The form's height, as the options group is collapsed or open.
inline int formHeight(bool optionsOpen) {
    return optionsOpen ? 520 : 230;
}

struct PreviewRow {
    std::string label;
    std::string path; // tildified
    bool operator==(const PreviewRow&) const = default;
};
// The paths ProfileManager::plan gives the request under `name`; none for an empty name.
std::vector<PreviewRow> preview(const profiles::NewProfileRequest& request, const std::string& name,
                                const Environment& environment);

// The profile the window created, once the model lists it.
const profiles::ClaudeProfile* createdProfile(const std::vector<profiles::ClaudeProfile>& profiles,
                                              const std::optional<std::string>& created);

// Done page.
// Its Claude Code side knows its identity, or its Claude desktop side is signed in.
bool signedIn(const profiles::ClaudeProfile& profile, const std::map<std::string, profiles::AccountInfo>& accounts,
              const std::map<std::string, profiles::ProfileStatus>& statuses);
struct DonePage {
    std::string title;                     // "<Name> is added"
    std::string lead;                      // signed in, or how to sign in
    std::optional<std::string> googleNote; // not signed in, with a Claude desktop part
    std::vector<std::string> notes;        // "• <note>"
    std::string closeTitle;                // "Done" or "Later"
    std::optional<std::string> openTitle;  // not signed in: "Open Claude <Name>" or "Open Claude Code"
    bool opensDesktop = false;             // the open button opens the Claude desktop part
    bool operator==(const DonePage&) const = default;
};
DonePage done(const profiles::ClaudeProfile& profile, bool signedIn, const std::vector<std::string>& notes);

} // namespace ambervale::app::newprofile
