/*
 * Scans UTF-8 text by offset, using ICU to decode characters, classify white space and find the
 * borders of user-perceived characters.
 */
#include "core/messaging/TextScan.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace ambervale::messaging::scan {

std::size_t skipWhitespace(std::string_view text, std::size_t from) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto i = static_cast<int32_t>(from);
    while (i < length) {
        // Fast path: ASCII that is not white space ends the run at once.
        const uint8_t b = bytes[i];
        // The white space in ASCII is the space and 0x09 to 0x0D; those bytes go on to the
        // decoder.
        if (b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D))
            break;
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence decodes to a negative value and ends the run like any other
        // character, at its first byte.
        if (c < 0 || !u_isUWhiteSpace(c))
            return static_cast<std::size_t>(start);
    }
    return static_cast<std::size_t>(i);
}

bool onlyWhitespaceFrom(std::string_view text, std::size_t from) {
    return skipWhitespace(text, from) == text.size();
}

bool longerThan(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return false; // a character is at least one byte
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Checked before `it` is used, since a failed creation leaves no iterator. Failure counts as
    // too long.
    if (U_FAILURE(status))
        return true;
    it->setText(ut.get(), status);
    if (U_FAILURE(status))
        return true;
    it->first();
    std::size_t count = 0;
    // Each step is one character: for "abc" and a limit of 2 the third step settles it.
    while (it->next() != icu::BreakIterator::DONE)
        if (++count > limit)
            return true;
    return false;
}

} // namespace ambervale::messaging::scan
