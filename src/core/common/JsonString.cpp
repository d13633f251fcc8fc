/*
 * Appends text to a string as one quoted JSON string, copying each run of plain bytes in a single
 * append and escaping the bytes between runs. A table built at compile time decides which bytes
 * end a run; bytes from 0x80 up are not in it, so UTF-8 passes through unescaped.
 */
#include "core/common/JsonString.h"

#include "core/common/Text.h"

#include <array>

namespace ambervale {

namespace {

// Bytes that a JSON string cannot hold as they are.
constexpr auto needsEscape = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[static_cast<std::size_t>(c)] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

} // namespace

void appendJsonString(std::string& out, std::string_view text, InvalidUtf8 invalid) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string repaired;
    // The view is pointed at the repaired copy, which is declared outside this block so that it
    // outlives the loop below.
    if (invalid == InvalidUtf8::repair && !isValidUTF8(text)) {
        repaired = repairUTF8(text);
        text = repaired;
    }
    out += '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !needsEscape[static_cast<unsigned char>(*p)])
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out += '"';
}

} // namespace ambervale
