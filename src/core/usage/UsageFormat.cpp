/*
 * Turns dollar amounts, token counts and model ids into short display text. The two number
 * formatters pick a precision from the size of the value and write with std::to_chars into a stack
 * buffer, which keeps the process's locale out of the result. The model path splits an id at its
 * dashes, sorts the pieces into words and version numbers, and joins them again. No state is kept
 * between calls.
 */
#include "core/usage/UsageFormat.h"

#include "core/common/Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace ambervale::usage {

std::string UsageFormat::dollars(double amount) {
    // The largest double has 309 digits before the point in fixed form, so any finite amount fits
    // with its sign and cents.
    char buffer[400];
    buffer[0] = '$';
    const int decimals = amount >= 100 ? 0 : 2;
    const auto r = std::to_chars(buffer + 1, buffer + sizeof buffer, amount, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return "$0.00";
    return std::string(buffer, r.ptr);
}

std::string UsageFormat::tokens(std::int64_t count) {
    struct Step {
        std::int64_t from;
        double unit;
        int decimals;
        char suffix;
    };
    static constexpr Step steps[] = {
        {1'000'000'000, 1e9, 1, 'B'},
        {1'000'000, 1e6, 1, 'M'},
        {1'000, 1e3, 0, 'K'},
    };
    char buffer[64];
    // The steps run from large to small and the first that fits wins: 2,340,000 gives "2.3M" and
    // 12,345 gives "12K". Counts below 1,000, negative ones included, fall through to plain
    // digits.
    for (const Step& step : steps) {
        if (count < step.from)
            continue;
        // The end passed is one short of the buffer, which keeps a byte for the suffix.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer - 1, static_cast<double>(count) / step.unit,
                                     std::chars_format::fixed, step.decimals);
        *r.ptr = step.suffix;
        return std::string(buffer, r.ptr + 1);
    }
    return std::to_string(count);
}

namespace {

// A decimal integer: an optional sign and digits that fit 64 bits.
bool isInteger(std::string_view piece) {
    std::int64_t value = 0;
    const char* first = piece.data();
    const char* last = piece.data() + piece.size();
    // std::from_chars takes a minus but no plus, so a plus is skipped by hand.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    const auto r = std::from_chars(first, last, value);
    return r.ec == std::errc() && r.ptr == last;
}

} // namespace

std::string UsageFormat::modelName(std::string_view id) {
    std::vector<std::string_view> pieces;
    // An id without a further dash yields its size as the cut, which makes start size + 1 and ends
    // the loop. Empty pieces from doubled or outer dashes are dropped, so word[0] below exists.
    for (size_t start = 0; start <= id.size();) {
        const size_t dash = std::min(id.find('-', start), id.size());
        if (dash > start)
            pieces.push_back(id.substr(start, dash - start));
        start = dash + 1;
    }
    if (pieces.size() < 2 || pieces.front() != "claude")
        return std::string(id);
    std::vector<std::string> words;
    std::vector<std::string_view> numbers;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const bool integer = isInteger(piece);
        if (integer && piece.size() == 8)
            continue; // a date stamp
        if (integer) {
            numbers.push_back(piece);
            continue;
        }
        std::string word(piece);
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        words.push_back(std::move(word));
    }
    // Numbers go last wherever they stood: "claude-3-5-sonnet-20241022" becomes "Sonnet 3.5".
    if (!numbers.empty())
        words.push_back(join(numbers, "."));
    return join(words, " ");
}

} // namespace ambervale::usage
