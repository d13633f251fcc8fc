/*
 * Turns the account file of a Claude Code profile into an identity and derives from it the texts
 * the screens need. Reading stops with no value at the first step that fails, so an identity it
 * returns has a full name or an address. The description and the badge letters are computed from
 * the stored fields on each call, and the hash covers the same fields that equality compares.
 */
#include "core/profiles/AccountInfo.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"

#include <filesystem>
#include <vector>

namespace ambervale::profiles {

std::optional<AccountInfo> AccountInfo::read(const ClaudeProfile& profile) {
    if (!profile.code)
        return std::nullopt;
    const std::filesystem::path file = profile.isDefault
                                           ? paths().home / ".claude.json"
                                           : std::filesystem::path(profile.code->configDir) / ".claude.json";
    auto data = readFile(file);
    if (!data)
        return std::nullopt;
    auto parsed = parseJson(*data);
    if (!parsed)
        return std::nullopt;
    const Json* account = member(*parsed, "oauthAccount");
    if (!account || !account->is_object())
        return std::nullopt;

    AccountInfo info;
    info.fullName = stringMember(*account, "fullName");
    info.displayName = stringMember(*account, "displayName");
    info.email = stringMember(*account, "emailAddress");
    info.organization = stringMember(*account, "organizationName");
    info.plan = stringMember(*account, "planDisplayName");
    if (!info.fullName && !info.email)
        return std::nullopt;
    return info;
}

std::optional<std::string> AccountInfo::summary() const {
    std::optional<std::string> second = plan;
    if (!second && organization) {
        // Compared in lower case, so an organisation named after the address in other capitals is
        // still left out.
        bool repeatsAddress = email && startsWith(toLower(*organization), toLower(*email));
        if (!repeatsAddress)
            second = organization;
    }
    std::string text = email.value_or("");
    if (second)
        text += (email ? " \u00B7 " : "") + *second;
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> AccountInfo::initials() const {
    // An empty full name still wins over the display name; it then gives no words and so no
    // initials.
    const std::string name = fullName ? *fullName : displayName.value_or("");
    std::vector<std::string> words;
    size_t from = 0;
    while (from <= name.size()) {
        size_t space = name.find(' ', from);
        size_t to = space == std::string::npos ? name.size() : space;
        // Skips the empty piece between two neighbouring spaces: "Ada  King Lovelace" gives three
        // words and the letters "AL".
        if (to > from)
            words.push_back(name.substr(from, to - from));
        from = to + 1;
    }
    if (words.empty())
        return std::nullopt;
    // Takes a whole grapheme, not a byte, so an accented first letter is not cut in half.
    std::string letters = prefixGraphemes(words.front(), 1);
    if (words.size() >= 2)
        letters += prefixGraphemes(words.back(), 1);
    return toUpper(letters);
}

} // namespace ambervale::profiles

std::size_t
std::hash<ambervale::profiles::AccountInfo>::operator()(const ambervale::profiles::AccountInfo& info) const noexcept {
    std::size_t seed = 0;
    for (const auto* field : {&info.fullName, &info.displayName, &info.email, &info.organization, &info.plan}) {
        std::size_t value = *field ? std::hash<std::string>{}(**field) : std::size_t{0x5bd1e995};
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
