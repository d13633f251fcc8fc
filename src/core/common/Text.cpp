/*
 * Works on UTF-8 byte strings and hands back UTF-8. Where Unicode rules matter, the text is turned
 * into ICU's UTF-16 string, worked on there and turned back; the plain searches, splits and ASCII
 * trims stay on the bytes. Cutting and counting by character rest on graphemes(). The localized
 * compare, sort key and search share one collator, made on first use and guarded by its mutex;
 * without it they fall back to lower-cased text.
 */
#include "core/common/Text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ambervale {

bool isValidUTF8(std::string_view s) {
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        // Most text is ASCII: eight bytes at a time while no byte has its high bit set.
        std::uint64_t word;
        // memcpy because p + i need not be aligned for a 64-bit read. The mask holds the top bit
        // of each byte, so the byte order of the machine does not matter.
        if (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string repairUTF8(std::string_view s) {
    if (isValidUTF8(s))
        return std::string(s);
    std::string out;
    // U+FFFD takes three bytes and may stand for a single bad one, so the result can outgrow the
    // input: 'a', 0xFF, 'b' goes from 3 bytes to 5.
    out.reserve(s.size() + 8);
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

namespace {

icu::UnicodeString u(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

} // namespace

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty())
        return out;
    icu::UnicodeString us = u(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // Without a break iterator each byte becomes an entry, so the counts and cuts built on
        // this are then in bytes.
        for (char c : text)
            out.emplace_back(1, c);
        return out;
    }
    it->setText(us);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(utf8(us.tempSubStringBetween(start, end)));
    return out;
}

size_t graphemeCount(std::string_view text) {
    return graphemes(text).size();
}

std::string prefixGraphemes(std::string_view text, size_t count) {
    std::string out;
    size_t taken = 0;
    for (auto& g : graphemes(text)) {
        // Compares before counting up: with count 2 the third character finds taken at 2 and stops
        // the loop, and count 0 stops at the first.
        if (taken++ == count)
            break;
        out += g;
    }
    return out;
}

std::string middleCut(std::string_view text, size_t count) {
    const auto characters = graphemes(text);
    if (characters.size() <= count)
        return std::string(text);
    // count - 1 below would wrap round for zero.
    if (count == 0)
        return {};
    // The ellipsis takes one place and an odd remainder goes to the start: count 10 gives 5 in
    // front and 4 behind, count 1 only the ellipsis.
    const size_t tail = (count - 1) / 2;
    const size_t head = count - 1 - tail;
    std::string out;
    for (size_t i = 0; i < head; ++i)
        out += characters[i];
    out += "\u2026";
    for (size_t i = characters.size() - tail; i < characters.size(); ++i)
        out += characters[i];
    return out;
}

bool isNumber(std::string_view character) {
    if (character.empty())
        return false;
    UChar32 first = 0;
    int32_t at = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), at, static_cast<int32_t>(character.size()), first);
    return first >= 0 && u_getNumericValue(first) != U_NO_NUMERIC_VALUE;
}

namespace {

// Moves by whole code points, so a surrogate pair is tested as one character and not cut in half.
// end is exclusive; when everything matches, start reaches end and the result is empty.
template <typename Pred> std::string trimBy(std::string_view text, Pred isSpace) {
    icu::UnicodeString us = u(text);
    int32_t start = 0, end = us.length();
    while (start < end && isSpace(us.char32At(start)))
        start = us.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = us.moveIndex32(end, -1);
        if (!isSpace(us.char32At(prev)))
            break;
        end = prev;
    }
    return utf8(us.tempSubStringBetween(start, end));
}

} // namespace

std::string trimWhitespace(std::string_view text) {
    return trimBy(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimSpacesAndTabs(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    return std::string(text.substr(b, e - b));
}

// The root locale keeps the result the same whatever language the user has set; Turkish rules, for
// one, would turn "I" into a dotless i.
std::string toLower(std::string_view text) {
    return utf8(u(text).toLower(icu::Locale::getRoot()));
}
std::string toUpper(std::string_view text) {
    return utf8(u(text).toUpper(icu::Locale::getRoot()));
}

std::string toLowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Full case folding can change lengths, so "Straße" equals "STRASSE". Accents still count.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return u(a).caseCompare(u(b), U_FOLD_CASE_DEFAULT) == 0;
}

namespace {

// A null collator means that ICU could not make one. Whoever uses the collator holds the lock and
// checks for null first.
struct SharedCollator {
    std::mutex lock;
    std::unique_ptr<icu::Collator> collator;
    SharedCollator() {
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale collates upper case before all lower case; use the root order there.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
            locale = icu::Locale::getRoot();
        collator.reset(icu::Collator::createInstance(locale, status));
        // Secondary strength compares letters and accents and ignores case, so "a" equals "A" but
        // not "á".
        if (U_FAILURE(status))
            collator.reset();
        else
            collator->setStrength(icu::Collator::SECONDARY);
    }
};

// Built on the first call, so the default locale of that moment stays in force for the rest of the
// process.
SharedCollator& sharedCollator() {
    static SharedCollator shared;
    return shared;
}

} // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    auto& shared = sharedCollator();
    std::lock_guard guard(shared.lock);
    if (!shared.collator) {
        auto la = toLower(a), lb = toLower(b);
        return la < lb ? -1 : la > lb ? 1 : 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    auto r = shared.collator->compare(u(a), u(b), status);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string localizedCaseInsensitiveKey(std::string_view text) {
    auto& shared = sharedCollator();
    std::lock_guard guard(shared.lock);
    // Must agree with the fallback of localizedCaseInsensitiveCompare, which orders lower-cased
    // text by its bytes.
    if (!shared.collator)
        return toLower(text);
    icu::UnicodeString us = u(text);
    // getSortKey returns the length the key needs even when the buffer is too short. A key of 100
    // bytes fails the first try at 64, is written again into 100 and ends as 99 without its zero
    // byte.
    std::string key(64, '\0');
    int32_t needed =
        shared.collator->getSortKey(us, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(needed));
        needed = shared.collator->getSortKey(us, reinterpret_cast<uint8_t*>(key.data()), needed);
    }
    // The key ends with a zero byte, which plain comparison does not need.
    key.resize(needed > 0 ? static_cast<size_t>(needed - 1) : 0);
    return key;
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view search) {
    if (search.empty())
        return true;
    if (text.empty())
        return false;
    std::unique_ptr<icu::Collator> collator;
    {
        // The clone lets the search run without holding the lock, so a long text does not keep
        // other threads from comparing.
        auto& shared = sharedCollator();
        std::lock_guard guard(shared.lock);
        if (shared.collator)
            collator.reset(shared.collator->clone());
    }
    // StringSearch needs a rule-based collator. The cast also gives null for a null collator, so
    // one test covers both cases.
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (!rules)
        return toLower(text).find(toLower(search)) != std::string::npos;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString haystack = u(text);
    icu::StringSearch finder(u(search), haystack, rules, nullptr, status);
    if (U_FAILURE(status))
        return toLower(text).find(toLower(search)) != std::string::npos;
    const int32_t at = finder.first(status);
    return U_SUCCESS(status) && at != USEARCH_DONE;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The length is checked first because the subtraction would wrap round for a longer suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Empty lines inside the text are kept, and so is a carriage return before the break: "a\n\nb"
// gives "a", "" and "b".
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Each inner quote closes the word, adds an escaped quote and opens the word again: it's becomes
// 'it'\''s'.
std::string quotedForShell(std::string_view value) {
    return "'" + replaceAll(value, "'", "'\\''") + "'";
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty from would match at pos without moving it on, and the loop would not end.
    if (from.empty())
        return std::string(text);
    // Built into a new string: linear however many matches there are.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // The search goes on in the source after the match, so inserted text is not searched: "aaa"
    // with "aa" replaced by "a" gives "aa".
    for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end is compared too: "12ab" is refused
    // instead of giving 12.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

namespace {
constexpr std::string_view asciiWhiteSpace = " \t\n\r\v\f";
} // namespace

std::string trimEnd(std::string_view text) {
    size_t last = text.find_last_not_of(asciiWhiteSpace);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string trimStart(std::string_view text) {
    size_t first = text.find_first_not_of(asciiWhiteSpace);
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

} // namespace ambervale
