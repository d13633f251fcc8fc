/*
 * Turns typed text into the one form of an account name that the program stores, judges whether it
 * may be used, and makes a readable title of it. validate builds on sanitize and reports the first
 * rule broken, so the order of its checks decides which message the user sees.
 */
#include "core/profiles/ProfileNaming.h"

#include "core/common/Text.h"

namespace ambervale::profiles::ProfileNaming {

const std::map<std::string, std::string>& reserved() {
    // "default" is reserved too: an account of that name would show as the default account and
    // share its Terminal script.
    static const std::map<std::string, std::string> table = {
        {"mem", "~/.claude-mem (claude-mem)"},      {"profiles", "~/.claude-profiles"},
        {"pellmoor", "pellmoor's own folders"},     {"code", "Claude Code's own naming"},
        {"desktop", "Claude Desktop's own naming"}, {"default", "the default account"},
    };
    return table;
}

std::string sanitize(std::string_view text) {
    std::string lowered = toLower(trimWhitespace(text));
    std::string out;
    bool lastWasHyphen = false;
    // Whole graphemes are tested, so an "e" followed by a combining accent is one unwanted
    // character and "cafe" written that way gives "caf". Separators at the start add nothing and
    // later runs add one hyphen: "Client_ Acme!" gives "client-acme". Sanitizing a result again
    // leaves it unchanged.
    for (const auto& character : graphemes(lowered)) {
        bool asciiAlnum = character.size() == 1 && ((character[0] >= 'a' && character[0] <= 'z') ||
                                                    (character[0] >= 'A' && character[0] <= 'Z') ||
                                                    (character[0] >= '0' && character[0] <= '9'));
        if (asciiAlnum) {
            out += character;
            lastWasHyphen = false;
        } else if (!out.empty() && !lastWasHyphen) {
            out += '-';
            lastWasHyphen = true;
        }
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

std::optional<std::string> validate(std::string_view typed, const std::vector<ClaudeProfile>& existing) {
    const std::string s = sanitize(typed);
    if (s.empty())
        return "Enter a name, e.g. work, personal or client-acme.";
    // Only case and outer blanks are forgiven: "Work" passes, while "my work" is refused with
    // "my-work" as the suggestion. The sanitized form is not returned, so a caller must sanitize
    // an accepted name itself before storing it.
    if (s != toLower(trimSpacesAndTabs(typed)))
        return "Use lowercase letters, numbers and hyphens only, e.g. \"" + s + "\".";
    if (s.size() > maxNameLength)
        return "Use a shorter name: at most " + std::to_string(maxNameLength) + " letters, numbers and hyphens.";
    if (auto it = reserved().find(s); it != reserved().end())
        return "\"" + s + "\" is reserved: it would collide with " + it->second + ".";
    // Only the exact word or the prefix with its hyphen is refused; "claudette" passes.
    if (startsWith(s, "claude-") || s == "claude")
        return "Leave out \"claude\": it is added for you (the command becomes claude-" + replaceAll(s, "claude-", "") +
               ").";
    for (const auto& profile : existing)
        if (profile.name == s)
            return "An account named \"" + s + "\" already exists.";
    return std::nullopt;
}

std::string titleCase(std::string_view name) {
    // Hyphens count towards the four and stay: "a-b" becomes "A-B".
    if (graphemeCount(name) <= 4)
        return toUpper(name);
    std::string out;
    size_t start = 0;
    // start may equal the size after a trailing hyphen; the piece is then empty and is skipped, as
    // it is between two hyphens in a row.
    while (start <= name.size()) {
        size_t dash = name.find('-', start);
        std::string_view piece =
            name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (!piece.empty()) {
            auto chars = graphemes(piece);
            if (!out.empty())
                out += ' ';
            out += toUpper(chars.front());
            for (size_t i = 1; i < chars.size(); ++i)
                out += chars[i];
        }
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    return out;
}

} // namespace ambervale::profiles::ProfileNaming
