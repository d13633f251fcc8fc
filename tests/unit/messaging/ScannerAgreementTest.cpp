// Random texts built from the pieces the formats care about, read both by the scanners and by the
// defining expressions through ICU. A fixed seed keeps every run the same.

#include "RegexReference.h"
#include "core/common/Text.h"
#include "core/messaging/PeerMessage.h"
#include "core/messaging/Router.h"

#include <gtest/gtest.h>
#include <random>

namespace ambervale::messaging {
namespace {

// Pure chance would seldom produce a complete wrapper, so the caller can ask for a text that
// begins with the opening tag. Pieces are added whole, so multi-byte characters are not cut apart.
std::string randomText(std::mt19937& rng, bool wrapperFirst) {
    static const char* pieces[] = {"<cross-session-message",
                                   "</cross-session-message>",
                                   ">",
                                   "\n",
                                   "\r",
                                   "\r\n",
                                   " ",
                                   "\t",
                                   "a=\"x\"",
                                   " from-name=\"&quot;b&amp;\"",
                                   "\"",
                                   "@",
                                   ":",
                                   "/",
                                   "w",
                                   "\xC3\xA9",
                                   "\xE2\x80\xA8",
                                   "\xC2\x85",
                                   "\xE3\x80\x80",
                                   "\x0B"};
    // Both bounds are inclusive, hence the minus one. A count of 0 is possible and gives an empty
    // text, or the bare opening tag.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), count(0, 12);
    std::string text = wrapperFirst ? "<cross-session-message" : "";
    for (std::size_t n = count(rng); n > 0; --n)
        text += pieces[piece(rng)];
    if (wrapperFirst && rng() % 2)
        text += "</cross-session-message>";
    return text;
}

TEST(ScannerAgreement, UnwrapAndAddressMatchTheExpressions) {
    // The standard fixes the generator's numbers but not how distributions map them, so another
    // standard library may build other texts from this seed.
    std::mt19937 rng(20261222);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = randomText(rng, i % 2 == 0);
        // Prints control characters as escapes, so a failing text can be copied into a test of its
        // own.
        SCOPED_TRACE(::testing::PrintToString(text));

        const auto unwrapped = PeerMessage::unwrap(text);
        if (auto ref = testing::firstMatch(testing::wrapperPattern, text)) {
            ASSERT_EQ(unwrapped.body, (*ref)[1]);
            std::map<std::string, std::string> attributes;
            // Assigning through the index lets a repeated attribute overwrite the earlier one, so
            // unwrap has to keep the last value too. Both sides unescape with the same function;
            // what is compared is where names and values are found.
            for (const auto& m : testing::allMatches(testing::attributePattern, (*ref)[0]))
                attributes[m[0]] = PeerMessage::unescapeAttribute(m[1]);
            ASSERT_EQ(unwrapped.attributes, attributes);
        } else {
            // Without a wrapper the whole text is the body, trimmed at both ends.
            ASSERT_EQ(unwrapped.body, trimWhitespace(text));
            ASSERT_TRUE(unwrapped.attributes.empty());
        }

        const auto address = Router::parseAddress(text);
        const auto ref = testing::firstMatch(testing::addressPattern, text);
        // Stops at a disagreement, so address holds a value whenever ref does.
        ASSERT_EQ(address.has_value(), ref.has_value());
        if (ref) {
            ASSERT_EQ(address->second, (*ref)[1]);
            ASSERT_EQ(std::pair(address->first.account, address->first.name), testing::addressOfGroup((*ref)[0]));
        }
    }
}

} // namespace
} // namespace ambervale::messaging
