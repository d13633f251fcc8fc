/*
 * Runs regular expressions through ICU and hands back their capture groups as UTF-8, as a
 * yardstick for scanners written by hand. Both matching functions share one helper, which converts
 * pattern and text to UTF-16 and stops after the first match when asked. The address splitter uses
 * plain string searches instead.
 */
#include "RegexReference.h"

#include "core/common/Text.h"

#include <memory>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace ambervale::messaging::testing {

namespace {

icu::UnicodeString u16(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string u8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::vector<std::vector<std::string>> run(std::string_view pattern, std::string_view text, bool all) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must be a named local that
    // outlives the matcher.
    const icu::UnicodeString input = u16(text);
    std::unique_ptr<icu::RegexMatcher> matcher(new icu::RegexMatcher(u16(pattern), input, UREGEX_DOTALL, status));
    std::vector<std::vector<std::string>> out;
    if (U_FAILURE(status))
        return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::vector<std::string> groups;
        // Group 0, the whole match, is left out, so result index 0 is capture group 1.
        for (int32_t g = 1; g <= matcher->groupCount(); ++g)
            groups.push_back(u8(matcher->group(g, status)));
        out.push_back(std::move(groups));
        if (!all)
            break;
    }
    return out;
}

} // namespace

std::optional<std::vector<std::string>> firstMatch(std::string_view pattern, std::string_view text) {
    auto matches = run(pattern, text, false);
    if (matches.empty())
        return std::nullopt;
    return matches.front();
}

std::pair<std::optional<std::string>, std::string> addressOfGroup(std::string_view group) {
    const std::string target = trimSpacesAndTabs(group);
    const auto slash = target.find('/');
    // With an empty side the slash stays in the name: "/x" gives no account and the name "/x".
    if (slash != std::string::npos) {
        std::string account = trimSpacesAndTabs(target.substr(0, slash));
        std::string name = trimSpacesAndTabs(target.substr(slash + 1));
        if (!account.empty() && !name.empty())
            return {account, name};
    }
    return {std::nullopt, target};
}

std::vector<std::vector<std::string>> allMatches(std::string_view pattern, std::string_view text) {
    return run(pattern, text, true);
}

} // namespace ambervale::messaging::testing
