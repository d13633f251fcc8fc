// Every fixed text of the messaging formats and decisions, word for word.

#include "core/messaging/Texts.h"
#include "core/messaging/EventLog.h"
#include "core/messaging/Router.h"
#include "core/messaging/TrellStatus.h"

#include <gtest/gtest.h>

namespace ambervale::messaging {
namespace {

// Owns both strings, because many entries are built from temporaries that are gone by the time the
// table is read.
struct Golden {
    const char* name;
    std::string actual;
    std::string expected;
};

// The expected side is written out and not composed from the constants under test, so any change
// of wording has to be made here as well. Some of these sentences are also spelled out in the
// router tests.
TEST(Texts, GoldenTable) {
    // The rows that dereference detail() rely on that state having one. Two similar refusals are
    // kept apart: notOnAllowList speaks to a sender that is not allowed and tells where to change
    // it, while addressNotOnAllowList speaks of the target. ambiguousName gets its suggestions
    // already joined and adds the closing period itself.
    const Golden table[] = {
        {"default name", std::string(texts::defaultTrellName), "Ambervale"},
        {"former name", std::string(TrellConfig::formerName), "Veltrane"},
        {"config file", std::string(texts::configFileName), "config.json"},
        {"log file", std::string(texts::logFileName), "trell.log"},
        {"rotated log", std::string(texts::rotatedLogFileName), "trell.log.1"},
        {"socket dir", std::string(texts::defaultSocketDir), "/tmp/cc-socks"},
        {"trusted version", std::string(texts::defaultTrustedVersion), "2.1.347"},
        {"starting", std::string(TrellStatus::starting().title()), "Starting\xE2\x80\xA6"},
        {"off", std::string(TrellStatus::disabled().title()), "Off"},
        {"waiting", std::string(TrellStatus::waiting("x").title()), "Waiting"},
        {"paused", std::string(TrellStatus::paused("x").title()), "Paused"},
        {"error", std::string(TrellStatus::failed("x").title()), "Error"},
        {"running", std::string(TrellStatus::running().title()), "Running"},
        {"second account", *TrellStatus::waitingForSecondAccount().detail(), "Waiting for a second account."},
        {"socket folder", *TrellStatus::waitingForSocketDir("/tmp/cc-socks").detail(),
         "Waiting for Claude Code to create /tmp/cc-socks."},
        {"untested", *TrellStatus::pausedForVersions("2.2.0, peer protocol 2").detail(),
         "Claude Code 2.2.0, peer protocol 2 has not been tested with the trell."},
        {"log body lead", std::string(texts::logBodyLead), "    text: "},
        {"no sender", std::string(texts::noSenderAddress), "no sender address"},
        {"itself", std::string(texts::fromTheTrellItself), "message from the trell itself"},
        {"unknown sender", std::string(texts::unknownSender), "sender is not a known session"},
        {"not allowed", texts::notOnAllowList("build"),
         "\"build\" is not on the trell's allow list. Allow it in the Ambervale menu."},
        {"too large", texts::messageTooLarge(64000), "the message is larger than 64000 bytes."},
        {"no longer allowed", texts::noLongerOnAllowList("docs"), "\"docs\" is no longer on the trell's allow list."},
        {"say who", texts::sayWhoItIsFor(), "start the message with \"@Session name:\" to say who it is for."},
        {"no live session", texts::noLiveSessionNamed("Work/build"),
         "no live session named \"Work/build\" in another account."},
        {"address not allowed", texts::addressNotOnAllowList("build"), "\"build\" is not on the trell's allow list."},
        {"ambiguous", texts::ambiguousName("build", "@Work/build:, @Home/build:"),
         "\"build\" is ambiguous. Use one of: @Work/build:, @Home/build:."},
        {"delivered", texts::deliveredText("build", "Work", "hello"), "[from \"build\" in Work] hello"},
        {"unknown account", std::string(texts::unknownAccount), "?"},
        {"another account", std::string(texts::anotherAccount), "another account"},
        {"user address", std::string(Router::userAddress), "user:"},
    };
    for (const auto& g : table) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.actual, g.expected);
    }
}

// The sender's name and the account label end up in a line that the receiver reads as the origin
// of the message, so neither may break that line, and the name may not end its own quotation.
TEST(Texts, DeliveredPrefixStaysOneLineAndQuoted) {
    struct Case {
        const char* name;
        // The label stands outside the quotes, so its rows deal with line breaks and tabs only.
        std::string sender, label, expected;
    } cases[] = {
        {"line feed in name", "a\nb", "Work", "[from \"a b\" in Work] t"},
        {"carriage return and tab in label", "a", "Wo\r\trk", "[from \"a\" in Wo  rk] t"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "W\xC2\x85", "[from \"a b\" in W ] t"},
        {"quote cannot close the name", "x\" in Boss] [from \"y", "Work",
         "[from \"x\\\" in Boss] [from \\\"y\" in Work] t"},
        {"backslash is escaped too", "a\\", "Work", "[from \"a\\\\\" in Work] t"},
        {"unicode kept", "Bücher ✓", "Zuhause", "[from \"Bücher ✓\" in Zuhause] t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The body is a plain "t" in all rows, so a difference can come from the prefix alone.
        EXPECT_EQ(texts::deliveredText(c.sender, c.label, "t"), c.expected);
    }
    // The message text itself is the sender's to shape and stays as it is.
    EXPECT_EQ(texts::deliveredText("a", "W", "line1\nline2"), "[from \"a\" in W] line1\nline2");
}

} // namespace
} // namespace ambervale::messaging
