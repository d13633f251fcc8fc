/*
 * Checks that encoding and decoding are exact inverses in both alphabets and that the decoder
 * accepts a text only if the encoder would write it.
 */
#include "core/common/Base64.h"

#include <gtest/gtest.h>

namespace ambervale {
namespace {

TEST(Base64, RoundTripsTheRfcVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes);
    }
    // These bytes split into the six-bit values 62, 63, 63, 62, the two on which the alphabets
    // differ.
    const std::string high("\xfb\xff\xfe", 3);
    EXPECT_EQ(base64Encode(high), "+//+");
    EXPECT_EQ(base64Encode(high, Base64Alphabet::url), "-__-");
    EXPECT_EQ(base64Decode("-__-", Base64Alphabet::url), high);
}

TEST(Base64, RefusesEveryTextThatIsNotTheOneEncoding) {
    // "Zh==" would also give "f", but its unused low bits aren't zero, so it is refused.
    for (const char* text : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", " Zm9v", "Zm 9v",
                             "Zh==", "Zm9=", "Zg==Zg==", "Zm=v", "Zm9v!", "-__-", "Zg=a"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64Decode(text).has_value());
    }
    EXPECT_FALSE(base64Decode("+//+", Base64Alphabet::url).has_value());
}

} // namespace
} // namespace ambervale
