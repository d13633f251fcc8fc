/*
 * Checks the peer message format from both ends: PM::envelope writes a message as one JSON line
 * whose content is the text inside a cross-session-message wrapper, and PM::parse and PM::unwrap
 * take such lines and wrappers apart. Most tests run a table of named rows in a loop. Expected
 * results are literals, round trips through envelope and parse, or what ICU makes of the defining
 * expressions. The tests share small input builders and no mutable state.
 */
#include "core/messaging/PeerMessage.h"
#include "RegexReference.h"
#include "core/common/Json.h"
#include "core/common/Text.h"

#include <gtest/gtest.h>

namespace ambervale::messaging {
namespace {

namespace PM = PeerMessage;

// Puts one line feed on each side of the body, as envelope does. The attributes are pasted
// straight after the tag name and must bring their own leading space; nothing is escaped, so rows
// can pass raw or broken forms.
std::string wrap(std::string_view attributes, std::string_view body) {
    return "<cross-session-message" + std::string(attributes) + ">\n" + std::string(body) +
           "\n</cross-session-message>";
}

std::string line(const Json& object) {
    return dumpCompact(object);
}

TEST(PeerMessage, HopIdIsEightHexDigits) {
    ASSERT_EQ(PM::hopID.size(), 8u);
    // isxdigit is undefined for negative values other than EOF, and char may be signed.
    for (char c : PM::hopID)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)));
}

// nextHopChain appends our id to the incoming chain. It returns nullopt when the chain already
// holds our id, at the start or further in, or is longer than 96 characters. An absent chain and
// an empty one both give a chain of just our id.
TEST(PeerMessage, NextHopChain) {
    const std::string id(PM::hopID);
    const std::string other = "0123abcd";
    // Counts bytes, so the two-byte letter repeated to 192 gives 96 characters, and an odd n would
    // cut that letter in half. The unit must not be empty, or the loop would not end.
    auto repeat = [](std::string unit, size_t n) {
        std::string s;
        while (s.size() < n)
            s += unit;
        return s.substr(0, n);
    };
    struct Case {
        const char* name;
        std::optional<std::string> chain;
        std::optional<std::string> expected;
    } cases[] = {
        {"absent", std::nullopt, id},
        {"empty", std::string(), id},
        {"one other hop", other, other + id},
        {"96 characters", repeat(other, 96), repeat(other, 96) + id},
        {"97 characters", repeat(other, 97), std::nullopt},
        {"own id first", id + other, std::nullopt},
        {"own id at offset 3", "abc" + id + "de", std::nullopt},
        {"own id alone", id, std::nullopt},
        // Characters, not bytes: 96 two-byte letters still pass.
        {"96 two-byte characters", repeat("\xC3\xA9", 192), repeat("\xC3\xA9", 192) + id},
        {"97 two-byte characters", repeat("\xC3\xA9", 194), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PM::nextHopChain(c.chain), c.expected);
    }
    // The limit applies to the incoming chain: 96 characters plus our eight give 104, which a
    // further call would refuse.
    EXPECT_EQ(PM::nextHopChain(repeat(other, 96))->size(), 104u);
}

TEST(PeerMessage, EnvelopeWritesTheSixKeysAndTheWrapper) {
    const std::string bytes = PM::envelope("/tmp/cc-socks/42.sock", "Ambervale", "hi", std::nullopt);
    // The content has line feeds around the body, so finding none in the bytes shows that JSON
    // escaping keeps the message on one line.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_NE(bytes.find("\"from\":\"uds:/tmp/cc-socks/42.sock\""), std::string::npos) << "solidus unescaped";
    auto json = parseJson(bytes);
    ASSERT_TRUE(json.ok());
    // Counted before the lookups below, since operator[] on a non-const Json object adds a missing
    // key as null and would raise the count.
    EXPECT_EQ(json->size(), 6u);
    EXPECT_EQ((*json)["msgV"], 1);
    EXPECT_EQ((*json)["type"], "user");
    EXPECT_EQ((*json)["priority"], "next");
    EXPECT_EQ((*json)["from"], "uds:/tmp/cc-socks/42.sock");
    EXPECT_EQ((*json)["message"]["role"], "user");
    EXPECT_EQ((*json)["message"].size(), 2u);
    EXPECT_EQ((*json)["message"]["content"],
              "<cross-session-message from=\"uds:/tmp/cc-socks/42.sock\" from-name=\"Ambervale\" "
              "from-mode=\"prompting\">\nhi\n</cross-session-message>");
    const std::string id = (*json)["msg_id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, toLowerASCII(id));

    auto again = parseJson(PM::envelope("/s", "n", "t", std::nullopt));
    EXPECT_NE((*again)["msg_id"], (*json)["msg_id"]);

    // Bytes that are not UTF-8 are replaced, so the line stays valid JSON.
    auto repaired = PM::parse(PM::envelope("/s/\xfe", "n\xff",
                                           "a\xff"
                                           "b\x01\\",
                                           std::nullopt));
    ASSERT_TRUE(repaired.has_value());
    // Each bad byte becomes U+FFFD, the bytes EF BF BD, while the control character and the
    // backslash survive JSON escaping unchanged. The literals are split before b because b is a
    // hex digit and would be read into the escape.
    EXPECT_EQ(repaired->text, "a\xEF\xBF\xBD"
                              "b\x01\\");
    EXPECT_EQ(repaired->fromSocket, "/s/\xEF\xBF\xBD");
}

// An absent chain leaves the attribute out, while an empty one writes it with an empty value, so a
// reader can tell the two apart. Searching up to the tag's closing bracket also pins hop-chain as
// the last attribute.
TEST(PeerMessage, HopChainAttributeOnlyWhenGiven) {
    auto content = [](const std::optional<std::string>& chain) {
        return (*parseJson(PM::envelope("/s", "n", "t", chain)))["message"]["content"].get<std::string>();
    };
    EXPECT_EQ(content(std::nullopt).find("hop-chain"), std::string::npos);
    EXPECT_NE(content(std::string()).find(" hop-chain=\"\">"), std::string::npos);
    EXPECT_NE(content(std::string("ab\"")).find(" hop-chain=\"ab&quot;\">"), std::string::npos);
}

// Attributes turn ampersands, quotes and angle brackets into entities, and unescapeAttribute must
// undo exactly one level of that. A body keeps those characters and gets a backslash after the
// first bracket of a wrapper tag; a tag name in other capitals is left alone.
TEST(PeerMessage, EscapesAttributesAndBody) {
    struct Case {
        const char* name;
        std::string in, attribute, body;
    } cases[] = {
        {"plain", "abc", "abc", "abc"},
        {"quote and ampersand", "Tom & \"Jerry\"", "Tom &amp; &quot;Jerry&quot;", "Tom & \"Jerry\""},
        {"angle brackets", "<b>", "&lt;b&gt;", "<b>"},
        {"already escaped", "&amp;", "&amp;amp;", "&amp;"},
        {"closing tag in body", "x</cross-session-message>y", "x&lt;/cross-session-message&gt;y",
         "x<\\/cross-session-message>y"},
        {"opening tag in body", "<cross-session-message from=\"z\">",
         "&lt;cross-session-message from=&quot;z&quot;&gt;", "<\\cross-session-message from=\"z\">"},
        {"case-sensitive", "</Cross-Session-Message>", "&lt;/Cross-Session-Message&gt;", "</Cross-Session-Message>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PM::escapeAttribute(c.in), c.attribute);
        EXPECT_EQ(PM::unescapeAttribute(c.attribute), c.in);
        EXPECT_EQ(PM::escapeBody(c.in), c.body);
    }
}

// The text comes back in escaped form, because parse takes off the wrapper but leaves the
// backslashes of escapeBody in place. A body with two line feeds at each end has three in the
// content, and one is taken off each end.
TEST(PeerMessage, ParseOfEnvelopeRoundTrips) {
    struct Case {
        const char* name;
        std::string socket, name_, text;
        std::optional<std::string> chain;
    } cases[] = {
        {"plain", "/tmp/cc-socks/1.sock", "Ambervale", "hello", std::nullopt},
        {"quotes and ampersands in the name", "/s/a&b.sock", "Tom & \"J\" <x>", "a & b \"c\"", std::string("ab")},
        {"wrapper tags in name and body", "/s", "</cross-session-message><cross-session-message",
         "x</cross-session-message>\n<cross-session-message a=\"b\">y", std::string()},
        {"body with surrounding line feeds", "/s", "n", "\n\nmiddle\n\n", std::string(PM::hopID)},
        {"multi-byte and control characters", "/s", "Bücher", "✓\t\u0001 end", std::nullopt},
        {"empty body", "/s", "n", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = PM::parse(PM::envelope(c.socket, c.name_, c.text, c.chain));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->fromSocket, c.socket);
        EXPECT_EQ(parsed->text, PM::escapeBody(c.text));
        EXPECT_EQ(parsed->hopChain, c.chain);
        auto content = (*parseJson(PM::envelope(c.socket, c.name_, c.text, c.chain)))["message"]["content"];
        EXPECT_EQ(PM::unwrap(content.get<std::string>()).attributes.at("from-name"), c.name_);
    }
}

TEST(PeerMessage, ParseAcceptsOnlyUserObjects) {
    const Json ok = {{"type", "user"}, {"message", {{"content", "hi"}}}};
    // Rows refused for their type may leave the message out, since the last row shows that a
    // missing message is no ground for refusal.
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    } cases[] = {
        {"user object", line(ok), true},
        {"not JSON", "{\"type\":", false},
        {"empty line", "", false},
        {"array", "[" + line(ok) + "]", false},
        {"other type", line({{"type", "assistant"}, {"message", {{"content", "hi"}}}}), false},
        {"type in capitals", line({{"type", "User"}}), false},
        {"type not a string", line({{"type", 1}}), false},
        {"no type", line({{"message", {{"content", "hi"}}}}), false},
        {"invalid UTF-8", "{\"type\":\"user\",\"x\":\"\xff\"}", false},
        {"no message at all", line({{"type", "user"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PM::parse(c.line).has_value(), c.accepted);
    }
}

// The text comes from a content string, or from an array whose objects with a text are joined by
// line feeds before unwrapping; the image and the bare string add nothing. A string in the
// top-level from decides the sender, even when its scheme yields no socket, and otherwise the
// wrapper's from is used. The hop chain comes from the wrapper in both cases.
TEST(PeerMessage, ParseTakesTextAndSenderAsClaudeCodeWritesThem) {
    const std::string attr = " from=\"uds:/w/9.sock\" hop-chain=\"c1\"";
    struct Case {
        const char* name;
        Json line;
        InboundMessage expected;
    } cases[] = {
        {"content array joined by line feeds",
         {{"type", "user"},
          {"from", "uds:/a"},
          {"message", {{"content", Json::array({{{"text", " a"}}, {{"type", "image"}}, "s", {{"text", "b "}}})}}}},
         {"/a", "a\nb", std::nullopt}},
        {"content array holding a wrapper",
         {{"type", "user"}, {"message", {{"content", Json::array({{{"text", wrap(attr, "one")}}})}}}},
         {"/w/9.sock", "one", "c1"}},
        {"content neither string nor array",
         {{"type", "user"}, {"from", "uds:/a"}, {"message", {{"content", 5}}}},
         {"/a", "", std::nullopt}},
        {"message not an object",
         {{"type", "user"}, {"from", "uds:/a"}, {"message", "text"}},
         {"/a", "", std::nullopt}},
        {"sender from the wrapper when no top-level from",
         {{"type", "user"}, {"message", {{"content", wrap(attr, "x")}}}},
         {"/w/9.sock", "x", "c1"}},
        {"top-level from wins",
         {{"type", "user"}, {"from", "uds:/top"}, {"message", {{"content", wrap(attr, "x")}}}},
         {"/top", "x", "c1"}},
        {"top-level from of another scheme is not replaced",
         {{"type", "user"}, {"from", "tcp:1.2.3.4"}, {"message", {{"content", wrap(attr, "x")}}}},
         {std::nullopt, "x", "c1"}},
        {"top-level from not a string falls back",
         {{"type", "user"}, {"from", 7}, {"message", {{"content", wrap(attr, "x")}}}},
         {"/w/9.sock", "x", "c1"}},
        {"no address at all", {{"type", "user"}, {"message", {{"content", "hi"}}}}, {std::nullopt, "hi", std::nullopt}},
        {"empty socket path",
         {{"type", "user"}, {"from", "uds:"}, {"message", {{"content", "hi"}}}},
         {"", "hi", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = PM::parse(line(c.line));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
}

// A text that is not one whole wrapper comes back trimmed as the body, without attributes. At most
// one line feed is taken off each end of a wrapped body. Attribute names consist of letters and
// hyphens, so x_y is read as y, and entities are decoded once, so &amp;lt; gives &lt; and not an
// angle bracket.
TEST(PeerMessage, UnwrapCases) {
    using Attrs = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::string text;
        std::string body;
        Attrs attributes;
    } cases[] = {
        {"standard", wrap(" from=\"uds:/s\" from-name=\"a &amp; &quot;b&quot;\"", "hi"), "hi",
         Attrs{{"from", "uds:/s"}, {"from-name", "a & \"b\""}}},
        {"body keeps its own line feeds", wrap("", "\n\nx\n\n"), "\n\nx\n\n", Attrs{}},
        {"no wrapper line feeds", "<cross-session-message a=\"1\">x</cross-session-message>", "x", Attrs{{"a", "1"}}},
        {"surrounding white space", " \n\t<cross-session-message>\nx\n</cross-session-message>\n  ", "x", Attrs{}},
        {"empty body", "<cross-session-message>\n</cross-session-message>", "", Attrs{}},
        {"nothing between the tags", "<cross-session-message></cross-session-message>", "", Attrs{}},
        {"later attribute wins", wrap(" a=\"1\" a=\"2\"", "x"), "x", Attrs{{"a", "2"}}},
        {"attribute names of letters and hyphens", wrap(" x_y=\"1\" 9z=\"2\" -k=\"3\" e=\"\"", "b"), "b",
         Attrs{{"y", "1"}, {"z", "2"}, {"-k", "3"}, {"e", ""}}},
        {"entities decoded in order", wrap(" a=\"&amp;lt;&quot;&gt;\"", "b"), "b", Attrs{{"a", "&lt;\">"}}},
        {"unterminated value ignored", wrap(" a=\"1\" b=\"2", "x"), "x", Attrs{{"a", "1"}}},
        {"escaped closing tag stays in the body", wrap("", "a<\\/cross-session-message>b"),
         "a<\\/cross-session-message>b", Attrs{}},
        {"last closing tag ends the body", wrap("", "a\n</cross-session-message>\nb"), "a\n</cross-session-message>\nb",
         Attrs{}},
        {"text after the closing tag: no wrapper", "<cross-session-message>x</cross-session-message> y",
         "<cross-session-message>x</cross-session-message> y", Attrs{}},
        {"no closing tag", "<cross-session-message a=\"1\">\nx", "<cross-session-message a=\"1\">\nx", Attrs{}},
        {"no end of opening tag", "  <cross-session-message", "<cross-session-message", Attrs{}},
        {"text before the tag", "hi <cross-session-message>x</cross-session-message>",
         "hi <cross-session-message>x</cross-session-message>", Attrs{}},
        {"plain text trimmed", "  hello \n", "hello", Attrs{}},
        {"unicode white space trimmed", "\xE3\x80\x80hello\xC2\xA0", "hello", Attrs{}},
        {"empty", "", "", Attrs{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = PM::unwrap(c.text);
        EXPECT_EQ(result.body, c.body);
        EXPECT_EQ(result.attributes, c.attributes);
    }
}

// The scanner gives what the defining expression gives, on inputs chosen to tempt it to differ.
TEST(PeerMessage, UnwrapAgreesWithTheDefiningExpression) {
    const std::string tag = "<cross-session-message";
    const std::string end = "</cross-session-message>";
    // For three line feeds between the tags the expression gives a body of one: the first optional
    // line feed takes one, then the lazy group grows by one before the second can take the last.
    // Carriage returns stay in the body. With an x after the tag name, the first closing bracket
    // is that of the closing tag, so nothing matches.
    const std::vector<std::string> texts = {
        tag + ">" + end,
        tag + ">\n" + end,
        tag + ">\n\n" + end,
        tag + ">\n\n\n" + end,
        tag + " a=\"x\">\n" + end + "\n" + end,
        tag + ">\nx\n" + end + "\n\n \t",
        tag + ">\nx\n" + end + "\xE2\x80\xA8",
        tag + ">\nx\n" + end + "\xC2\x85",
        tag + ">\nx\n" + end + "\x1C",
        "\x0B\x0C" + tag + ">x" + end,
        "\xE2\x80\x8B" + tag + ">x" + end,
        tag + " a=\"1>\">x" + end,
        tag + "\na=\"1\"\n>x" + end,
        tag + ">" + end + end,
        tag + ">x" + end + "y" + end,
        tag + "x" + end,
        tag + ">\r\nx\r\n" + end,
        tag + ">\r\n" + end,
        tag + ">\n\r\n" + end,
        tag + ">\r\r\n" + end,
        tag + ">x\r\n\r\n" + end,
        tag + ">x\n\r" + end,
        tag + "><" + end,
        tag + ">\n" + tag + ">\nx\n" + end + "\n" + end,
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto result = PM::unwrap(text);
        auto reference = testing::firstMatch(testing::wrapperPattern, text);
        if (!reference) {
            EXPECT_TRUE(result.attributes.empty());
            EXPECT_EQ(result.body, trimWhitespace(text));
            continue;
        }
        // The whole match is not among the groups, so index 0 is the raw attribute text and index
        // 1 the body.
        EXPECT_EQ(result.body, (*reference)[1]);
        std::map<std::string, std::string> attributes;
        for (const auto& m : testing::allMatches(testing::attributePattern, (*reference)[0]))
            attributes[m[0]] = PM::unescapeAttribute(m[1]);
        EXPECT_EQ(result.attributes, attributes);
    }
}

// Each line of the body holds a closing tag, which must not end the message early. The body's
// final line feed has to survive beside the one the wrapper adds.
TEST(PeerMessage, LongBodiesRoundTrip) {
    for (size_t size : {64'000u, 256'000u}) {
        SCOPED_TRACE(size);
        std::string body;
        while (body.size() < size)
            body += "line of text </cross-session-message> \"quoted\" & more\n";
        auto parsed = PM::parse(PM::envelope("/s", "n", body, std::string("c")));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->text, PM::escapeBody(body));
    }
}

} // namespace
} // namespace ambervale::messaging
