/*
 * Picks the letters, font size and tooltip of an account badge from a profile and, when present,
 * its account details.
 */
#include "app/viewmodels/ProfileBadgeFace.h"

#include "core/common/Text.h"

#include <vector>

namespace ambervale::app {

ProfileBadgeFace ProfileBadgeFace::of(const profiles::ClaudeProfile& profile,
                                      const std::optional<profiles::AccountInfo>& account, double size) {
    ProfileBadgeFace face;
    std::optional<std::string> initials = account ? account->initials() : std::nullopt;
    if (initials && !initials->empty())
        face.text = *initials;
    else
        face.text = toUpper(profile.isDefault ? std::string(1, 'D') : prefixGraphemes(profile.name, 1));
    // The fallback letter keeps the larger factor, since only initials can count more than one
    // character: at size 40, "AB" gets 16.8 and "D" gets 20.
    face.fontSize = size * (initials && graphemeCount(*initials) > 1 ? 0.42 : 0.5);

    if (account) {
        std::vector<std::string> lines;
        if (account->fullName)
            lines.push_back(*account->fullName);
        else if (account->displayName)
            lines.push_back(*account->displayName);
        if (account->email)
            lines.push_back(*account->email);
        for (const std::string& line : lines) {
            // The break goes in front of a further line, so a lone name or address has no stray
            // newline.
            if (!face.tooltip.empty())
                face.tooltip += '\n';
            face.tooltip += line;
        }
    } else {
        face.tooltip = profile.displayName();
    }
    return face;
}

} // namespace ambervale::app
