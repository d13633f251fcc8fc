#pragma once
// Every change to an account's plugins runs `claude plugin …` as a child process against that
// account's Claude Code folder, one command at a time, each with a time limit: the program never
// edits Claude Code's plugin files itself.
//
// Every operation blocks its thread until its commands end, so callers run it off the GUI thread.
// Failures come back as PluginError values whose sentence is shown to the user unchanged. Ids,
// names and marketplace names come from Claude Code's files; one that would read as an option
// ("-…") is refused before anything runs.

#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/plugins/InstalledPlugin.h"
#include "core/profiles/ClaudeProfile.h"

#include <optional>
#include <string>
#include <vector>

namespace ambervale::plugins {

struct PluginChanger {
    // How a copy or an update ended: installed (or updated) and on as asked, or turned off because
    // it runs code the user has not allowed.
    enum class Outcome { done, turnedOff };

    // One copy, kept so that it can be undone.
    struct Receipt {
        std::string pluginID;
        std::optional<std::string> addedMarketplace; // set when the copy added the marketplace
        Outcome outcome = Outcome::done;
        bool operator==(const Receipt&) const = default;
    };

    using Code = profiles::ClaudeProfile::Code;

    std::string cli;        // absolute path of `claude`
    Seconds timeout{180.0}; // limit of each command

    PluginChanger() = default;
    explicit PluginChanger(std::string cliPath) : cli(std::move(cliPath)) {}

    // `claude plugin <arguments>` in the account's folder; the combined output on exit status 0.
    Result<std::string> run(const std::vector<std::string>& arguments, const Code& code, bool isDefault) const;

    // Installs a plugin read in another account into this one.
    Result<Receipt> copy(const InstalledPlugin& plugin, const Code& to, bool isDefault, bool approvedCode) const;
    Result<Outcome> update(const std::string& id, const Code& in, bool isDefault, bool approvedCode) const;
    Result<void> setEnabled(const std::string& id, bool on, const Code& in, bool isDefault) const;
    // Uninstalls, keeping the plugin's data.
    Result<void> remove(const std::string& id, const Code& from, bool isDefault) const;
    // Removes what a copy added: the plugin, and the marketplace when the copy added it and no
    // installed plugin still comes from it.
    Result<void> undo(const Receipt& receipt, const Code& in, bool isDefault) const;

    // The one line shown for a failed command's output.
    static std::string reason(std::string_view output);
};

} // namespace ambervale::plugins
