// The end-to-end message between paired computers: its wire form, and sealing bound to key and sender.

#include "core/relay/RelayMessage.h"
#include "core/relay/RelayCrypto.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::relay;

// The sender's name is not a secret but part of what is authenticated: the right key with another
// sender fails just as a wrong key does.
TEST(RelayMessageTest, SealAndOpenBindKeyAndSender) {
    SymmetricKey key(RelayCrypto::newSecret().value());
    RelayMessage m(RelayMessage::Kind::sessions);
    m.items = std::vector<RemoteSession>{{.cliSessionId = "s1",
                                          .title = "Fix the build",
                                          .cwd = "/home/a/p",
                                          .profile = "Work",
                                          .state = "busy",
                                          .lastActivity = 788'000'000.123456789,
                                          .remoteControl = false}};
    m.tokens = 12'345;
    auto body = m.sealed(key, "device-a");
    ASSERT_TRUE(body.ok());
    auto opened = RelayMessage::open(*body, key, "device-a");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, m);
    // Doubles near 788,000,000 lie about 0.00000012 apart, so the literal is rounded, but in the
    // same way on both sides. Exact equality holds only if the message carries enough digits to
    // restore the same double.
    EXPECT_EQ((*opened->items)[0].lastActivity, 788'000'000.123456789); // exactly, with its fraction

    EXPECT_FALSE(RelayMessage::open(*body, key, "device-b").ok());
    EXPECT_FALSE(RelayMessage::open(*body, SymmetricKey(RelayCrypto::newSecret().value()), "device-a").ok());
    std::string broken = *body;
    // The line break makes the text invalid as strict Base64, and the caller sees the general
    // sentence about an unexpected answer.
    broken.insert(20, "\n");
    auto e = RelayMessage::open(broken, key, "device-a");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "The relay sent something unexpected.");
}

TEST(RelayMessageTest, WireForm) {
    RelayMessage bring(RelayMessage::Kind::bring);
    bring.transfer = "5f0c";
    bring.includeProject = true;
    bring.pieces = 3;
    // Fields that are not set are left out instead of being written as null, and the keys come in
    // a fixed order.
    EXPECT_EQ(bring.json(), R"({"kind":"bring","transfer":"5f0c","includeProject":true,"pieces":3})");
    EXPECT_EQ(RelayMessage::fromJson(R"({"kind":"list"})").value(), RelayMessage(RelayMessage::Kind::list));

    // Covers an unknown, missing or non-text kind, a body that is no object, and values of the
    // wrong type: numbers are not read from text or rounded, and 1 is not taken for true. The
    // session entry lacks remoteControl, and that one gap refuses the whole message.
    const char* refused[] = {
        R"({"kind":"shout"})",
        R"({})",
        R"({"kind":7})",
        R"([])",
        R"({"kind":"ready","pieces":"3"})",
        R"({"kind":"ready","pieces":2.5})",
        R"({"kind":"bring","stopOriginal":1})",
        R"({"kind":"sessions","items":[{"cliSessionId":"s","title":"t","cwd":"/","profile":"","state":"busy",)"
        R"("lastActivity":1}]})",
        "not json",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(RelayMessage::fromJson(text).ok());
    }
    // Keys of no kind are ignored; the order of keys carries no meaning.
    auto m = RelayMessage::fromJson(R"({"size":10,"extra":[1],"kind":"ready"})");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->size, 10);
}
