// Graphemes, repair of invalid UTF-8, and numbers among characters.

#include "core/common/Text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ambervale;

TEST(Text, GraphemesAndRepair) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\x81a"
    // would be read as one escape.
    EXPECT_EQ(graphemeCount("e\xCC\x81"
                            "a"),
              2u);                                                                // e + combining acute, a
    // Eleven bytes and three code points that count as one.
    EXPECT_EQ(graphemeCount("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"), 1u); // ZWJ sequence
    EXPECT_EQ(prefixGraphemes("e\xCC\x81"
                              "abc",
                              2),
              "e\xCC\x81"
              "a");
    // Cut in the middle by user-perceived characters, the "…" counted among them.
    EXPECT_EQ(middleCut("abcdefghij", 10), "abcdefghij");
    // Eleven characters with a limit of 10 become 5 in front, the ellipsis and 4 behind; the front
    // gets the odd one.
    EXPECT_EQ(middleCut("abcdefghijk", 10), "abcde\u2026hijk");
    // Five graphemes with a limit of 4: two stay in front, one behind, and the ellipsis takes the
    // fourth place.
    EXPECT_EQ(middleCut("e\xCC\x81"
                        "bcd\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
                        4),
              "e\xCC\x81"
              "b\u2026\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB")
        << "a combining mark and a ZWJ sequence stay whole";
    // A limit of 0 leaves no room even for the ellipsis.
    EXPECT_EQ(middleCut("abc", 0), "");
    EXPECT_EQ(repairUTF8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(trimWhitespace(" \t x y\n"), "x y");
    EXPECT_TRUE(equalsIgnoringCase("WORK", "work"));
    // By bytes "Beta" would come first, since capitals sort before small letters.
    EXPECT_LT(localizedCaseInsensitiveCompare("alpha", "Beta"), 0);
    // Sort keys order exactly as the comparison does.
    const std::vector<std::string> names{"beta",
                                         "Alpha",
                                         "alpha",
                                         "\xC3\xA9"
                                         "clair",
                                         "Zed",
                                         "",
                                         "a-b",
                                         "A B",
                                         "10"};
    // Takes all 81 ordered pairs, so both directions and each name against itself are covered.
    for (const auto& a : names)
        for (const auto& b : names) {
            int byCompare = localizedCaseInsensitiveCompare(a, b);
            int byKey = localizedCaseInsensitiveKey(a).compare(localizedCaseInsensitiveKey(b));
            // Only the signs are compared, as the two results may differ in size.
            EXPECT_EQ(byCompare < 0, byKey < 0) << a << " / " << b;
            EXPECT_EQ(byCompare == 0, byKey == 0) << a << " / " << b;
        }
}

TEST(Text, NumbersAreCharactersWithANumericValue) {
    for (const char* number : {"7", "²", "½", "٣", "Ⅻ"})
        EXPECT_TRUE(isNumber(number)) << number;
    // The empty string and a byte that is not valid UTF-8 must give false rather than fail.
    for (const char* other : {"", "a", "é", "-", " ", "\xFF"})
        EXPECT_FALSE(isNumber(other)) << other;
}
