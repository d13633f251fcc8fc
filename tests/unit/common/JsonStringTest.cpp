/*
 * Checks appendJsonString() by comparing the JSON text with exact expected bytes and by reading it
 * back through parseJson(). Every test goes through written(), which appends to a string that
 * already has content. Valid text has to come out the same in both InvalidUtf8 modes; the modes
 * part only on bad bytes, which keep copies and repair replaces.
 */
#include "core/common/JsonString.h"
#include "core/common/Json.h"

#include <gtest/gtest.h>

using namespace ambervale;

namespace {

std::string written(std::string_view text, InvalidUtf8 invalid) {
    // Starting from a non-empty string proves that the call appends: if it overwrote the text,
    // substr(1) would cut off the opening quote and the comparisons would fail.
    std::string out = "x";
    appendJsonString(out, text, invalid);
    return out.substr(1); // what was there before is kept
}

} // namespace

TEST(JsonString, EscapesWhatJsonCannotHoldAndKeepsTheRest) {
    struct Case {
        const char* name;
        // A view rather than a C string, so that a case can carry a NUL byte in its text by giving
        // the length.
        std::string_view text;
        std::string_view json;
    };
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain", "/home/ann/my project", R"("/home/ann/my project")"},
        {"quote and backslash", R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"short forms", "a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {"other controls", std::string_view("\x01\x1f\0z", 4), R"("\u0001\u001f\u0000z")"},
        {"unicode as it is", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82",
         "\"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Valid text leaves nothing to repair, so one expected string serves both modes.
        for (auto invalid : {InvalidUtf8::keep, InvalidUtf8::repair}) {
            const std::string json = written(c.text, invalid);
            EXPECT_EQ(json, c.json);
            auto parsed = parseJson(json);
            ASSERT_TRUE(parsed.ok()) << parsed.error().message;
            EXPECT_EQ(parsed->get<std::string>(), std::string(c.text));
        }
    }
}

TEST(JsonString, InvalidUtf8IsKeptByteForByteOrRepaired) {
    // The length counts the four bytes of "dir-", two bad bytes, the slash, a lone lead byte and
    // the bracket.
    const std::string_view bad("dir-\xff\xfe/\xc3(", 9);
    // Kept: a path of bytes comes back as the same bytes from a reader that takes them.
    EXPECT_EQ(written(bad, InvalidUtf8::keep), std::string("\"") + std::string(bad) + "\"");
    // Repaired: every bad sequence becomes U+FFFD, and a strict reader accepts the result.
    const std::string repaired = written(bad, InvalidUtf8::repair);
    // Three replacements: one each for FF and FE, and one for C3, whose continuation byte is
    // missing. The bracket after C3 is not swallowed with it.
    EXPECT_EQ(repaired, "\"dir-\xef\xbf\xbd\xef\xbf\xbd/\xef\xbf\xbd(\"");
    EXPECT_TRUE(parseJson(repaired).ok());
    EXPECT_FALSE(parseJson(written(bad, InvalidUtf8::keep)).ok());
}

TEST(JsonString, ABadByteAnywhereInALongAsciiTextIsFound) {
    // Moves the bad byte through every offset, the first and the last included, so a scan that
    // takes several bytes at once cannot miss one.
    for (std::size_t at = 0; at < 40; ++at) {
        SCOPED_TRACE(at);
        std::string text(40, 'a');
        text[at] = '\xc0';
        std::string expected = "\"" + text + "\"";
        // The opening quote shifts the text by one, so the byte at offset 0 is at index 1 here.
        expected.replace(at + 1, 1, "\xef\xbf\xbd");
        EXPECT_EQ(written(text, InvalidUtf8::repair), expected);
        EXPECT_EQ(written(text, InvalidUtf8::keep), "\"" + text + "\"");
    }
}
