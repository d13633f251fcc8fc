#pragma once
// The signed-in Claude identity of an account, read from Claude Code's account file ".claude.json",
// and the one-line description and badge letters the screens show for it.

#include "core/profiles/ClaudeProfile.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ambervale::profiles {

struct AccountInfo {
    std::optional<std::string> fullName;     // "oauthAccount"."fullName"
    std::optional<std::string> displayName;  // "oauthAccount"."displayName"
    std::optional<std::string> email;        // "oauthAccount"."emailAddress"
    std::optional<std::string> organization; // "oauthAccount"."organizationName"
    std::optional<std::string> plan;         // "oauthAccount"."planDisplayName"

    bool operator==(const AccountInfo&) const = default;

    // The default account's file is "~/.claude.json", every other account's "<configDir>/.claude.json".
    // None without a Claude Code side, for a missing or malformed file, or when neither a full name
    // nor an e-mail address is present.
    static std::optional<AccountInfo> read(const ClaudeProfile& profile);

    // "address · plan" (or the organisation when there is no plan, unless it merely repeats the
    // address); none when nothing is present.
    std::optional<std::string> summary() const;
    // Upper-cased first letters of the first and last word of the name; none without a name.
    std::optional<std::string> initials() const;
};

} // namespace ambervale::profiles

template <> struct std::hash<ambervale::profiles::AccountInfo> {
    std::size_t operator()(const ambervale::profiles::AccountInfo& info) const noexcept;
};
