#pragma once
// What an account badge shows when it has no photo: its letters, their size and the tooltip.
// The badge widget draws it on the account's colour (ProfileColor).

#include "core/profiles/AccountInfo.h"
#include "core/profiles/ClaudeProfile.h"

#include <optional>
#include <string>

namespace ambervale::app {

struct ProfileBadgeFace {
    std::string text;    // the account's initials; else "D" for the default account or the name's first letter
    double fontSize = 0; // size x 0.42 for initials of more than one character, size x 0.5 otherwise
    std::string tooltip; // full name (or display name) and e-mail, one per line; else the display name

    static ProfileBadgeFace of(const profiles::ClaudeProfile& profile,
                               const std::optional<profiles::AccountInfo>& account, double size);

    bool operator==(const ProfileBadgeFace&) const = default;
};

} // namespace ambervale::app
