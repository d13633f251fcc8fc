/*
 * Checks the messaging configuration first as a value and then as a file. The value tests decode
 * JSON over the defaults, encode it back, look up accounts, and merge newly found account folders
 * into the list. The store tests save and load through ConfigStore, which takes no path argument
 * and finds its folder from the temporary home that the fixture sets up. Decoding is strict: a
 * wrong type fails the whole value, and the store answers such a file with the defaults, one
 * warning and a copy of the text kept aside.
 */
#include "core/messaging/TrellConfig.h"
#include "core/common/Log.h"
#include "core/messaging/ConfigStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ambervale::messaging {
namespace {

using testing::TempHome;

// The arguments follow the member order of AccountConfig. Leaving out the last two gives an
// enabled account with an empty allow list, which is also what merge is expected to create.
AccountConfig account(std::string dir, std::string label, std::vector<std::string> allowed = {}, bool enabled = true) {
    return AccountConfig{std::move(dir), std::move(label), std::move(allowed), enabled};
}

// Literals are used here on purpose of comparison: the decode cases below start from a
// default-constructed TrellConfig, so a changed default would pass there and show up only in this
// test.
TEST(TrellConfig, DefaultsMatchTheTable) {
    TrellConfig c;
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.trellName, "Ambervale");
    EXPECT_TRUE(c.accounts.empty());
    EXPECT_EQ(c.socketDir, ambervale::paths().socketsDir.string());
    EXPECT_EQ(c.supportedPeerProtocols, std::vector<std::int64_t>{1});
    EXPECT_EQ(c.trustedVersions, std::vector<std::string>{"2.1.347"});
    EXPECT_TRUE(c.pauseOnUnknownVersion);
    EXPECT_TRUE(c.autoTrustCompatibleVersions);
    EXPECT_EQ(c.maxMessagesPerMinute, 10);
    EXPECT_EQ(c.maxMessageBytes, 64000);
    EXPECT_EQ(c.replyMemoryHours, 24.0);
    EXPECT_FALSE(c.logMessageText);
}

TEST(TrellConfig, DecodesPresentValuesAndDefaultsTheRest) {
    struct Case {
        const char* name;
        const char* json;
        // Runs on a fresh TrellConfig, so an empty lambda means the JSON must decode to the plain
        // defaults.
        std::function<void(TrellConfig&)> expect; // changes to the defaults
    } cases[] = {
        {"empty object", "{}", [](TrellConfig&) {}},
        {"only enabled off", R"({"enabled":false})", [](TrellConfig& c) { c.enabled = false; }},
        {"null name is the default", R"({"trellName":null})", [](TrellConfig&) {}},
        {"former name becomes the default", R"({"trellName":"Veltrane"})", [](TrellConfig&) {}},
        {"former name in other case stays", R"({"trellName":"veltrane"})",
         [](TrellConfig& c) { c.trellName = "veltrane"; }},
        {"former name with a space stays", R"({"trellName":"Veltrane "})",
         [](TrellConfig& c) { c.trellName = "Veltrane "; }},
        {"other name stays", R"({"trellName":"Hub"})", [](TrellConfig& c) { c.trellName = "Hub"; }},
        {"every null keeps its default",
         R"({"enabled":null,"accounts":null,"socketDir":null,"supportedPeerProtocols":null,"trustedVersions":null,
            "pauseOnUnknownVersion":null,"autoTrustCompatibleVersions":null,"maxMessagesPerMinute":null,
            "maxMessageBytes":null,"replyMemoryHours":null,"logMessageText":null})",
         [](TrellConfig&) {}},
        {"extra keys ignored", R"({"colour":"blue","maxMessageBytes":5,"accounts":[{"sessionsDir":"/a","label":"A",
            "allowedSessions":["x"],"enabled":false,"note":1}]})",
         [](TrellConfig& c) {
             // The JSON of this case has an unknown key at the top level and another inside the
             // account; neither may fail the decoding.
             c.maxMessageBytes = 5;
             c.accounts = {account("/a", "A", {"x"}, false)};
         }},
        {"whole float counts as integer", R"({"maxMessagesPerMinute":3.0,"supportedPeerProtocols":[1,2.0]})",
         [](TrellConfig& c) {
             // A float with no fractional part is accepted, both as a field and as a list element:
             // 3.0 gives 3 and [1,2.0] gives {1, 2}. The next test refuses 10.5.
             c.maxMessagesPerMinute = 3;
             c.supportedPeerProtocols = {1, 2};
         }},
        {"integer reply memory", R"({"replyMemoryHours":2})", [](TrellConfig& c) { c.replyMemoryHours = 2.0; }},
        {"all fields", R"({"enabled":false,"trellName":"T","accounts":[],"socketDir":"/s",
            "supportedPeerProtocols":[],"trustedVersions":["1","2"],"pauseOnUnknownVersion":false,
            "autoTrustCompatibleVersions":false,"maxMessagesPerMinute":1,"maxMessageBytes":2,
            "replyMemoryHours":0.5,"logMessageText":true})",
         [](TrellConfig& c) {
             // Members are filled by position, so reordering the fields of TrellConfig shifts
             // these values. The empty lists matter too: a written [] stays empty, whereas null
             // brings back the default list.
             c = TrellConfig{false, "T", {}, "/s", {}, {"1", "2"}, false, false, 1, 2, 0.5, true};
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto json = parseJson(tc.json);
        ASSERT_TRUE(json.ok());
        auto decoded = TrellConfig::decode(*json);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        TrellConfig expected;
        tc.expect(expected);
        // Comparing whole values also checks the fields that the JSON did not mention.
        EXPECT_EQ(*decoded, expected);
    }
}

// There is no partly decoded result, even when the fault sits deep in a list. Null is treated by
// place: it means the default for a top-level key, but it is an error inside a list of versions or
// as an account's allow list.
TEST(TrellConfig, AWrongTypeAnywhereFailsTheWholeValue) {
    // A valid first account, so that the case without a label proves the second entry is checked
    // as well and not quietly dropped from the list.
    const char* account = R"({"sessionsDir":"/a","label":"A","allowedSessions":[],"enabled":true})";
    struct Case {
        const char* name;
        std::string json;
    } cases[] = {
        {"not an object", "[]"},
        {"enabled as number", R"({"enabled":1})"},
        {"name as number", R"({"trellName":5})"},
        {"rate as string", R"({"maxMessagesPerMinute":"10"})"},
        {"fractional rate", R"({"maxMessagesPerMinute":10.5})"},
        {"bytes out of range", R"({"maxMessageBytes":18446744073709551615})"},
        {"reply memory as string", R"({"replyMemoryHours":"24"})"},
        {"protocol list holds a string", R"({"supportedPeerProtocols":[1,"2"]})"},
        {"version list holds null", R"({"trustedVersions":["2.1.347",null]})"},
        {"accounts not a list", R"({"accounts":{}})"},
        {"account without label",
         std::string(R"({"accounts":[)") + account + R"(,{"sessionsDir":"/b","allowedSessions":[],"enabled":true}]})"},
        {"account with null allow list",
         R"({"accounts":[{"sessionsDir":"/a","label":"A","allowedSessions":null,"enabled":true}]})"},
        {"account enabled as string",
         R"({"accounts":[{"sessionsDir":"/a","label":"A","allowedSessions":[],"enabled":"yes"}]})"},
        {"account not an object", R"({"accounts":["/a"]})"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto json = parseJson(tc.json);
        // The texts are all well-formed JSON, so a failure has to come from decode. That includes
        // 18446744073709551615, which is 2^64 - 1: it parses, but must be refused as out of range
        // rather than wrapped to another number.
        ASSERT_TRUE(json.ok());
        auto decoded = TrellConfig::decode(*json);
        EXPECT_FALSE(decoded.ok());
    }
}

TEST(TrellConfig, EveryKeyRefusesAValueOfAnotherType) {
    // A value of the wrong JSON type for each key in turn, everything else valid.
    const std::pair<const char*, Json> wrong[] = {
        {"enabled", "true"},
        {"trellName", Json::array({"Ambervale"})},
        {"accounts", "none"},
        {"socketDir", 1},
        {"supportedPeerProtocols", 1},
        {"trustedVersions", "2.1.347"},
        {"pauseOnUnknownVersion", 0},
        {"autoTrustCompatibleVersions", Json::object()},
        {"maxMessagesPerMinute", true},
        {"maxMessageBytes", "64000"},
        {"replyMemoryHours", false},
        {"logMessageText", "false"},
    };
    // Encoding the defaults gives an object with the full set of keys, so replacing one value
    // leaves exactly one thing wrong.
    const Json valid = TrellConfig().encode();
    for (const auto& [key, value] : wrong) {
        SCOPED_TRACE(key);
        // Extra keys are ignored by decode, so a key that the encoding lacks would test nothing
        // about types.
        ASSERT_TRUE(valid.contains(key));
        Json broken = valid;
        broken[key] = value;
        auto decoded = TrellConfig::decode(broken);
        ASSERT_FALSE(decoded.ok());
        // The error must name the key at fault, which is what tells a reader of the message where
        // to look in a hand-edited file.
        EXPECT_NE(decoded.error().message.find(key), std::string::npos);
    }
    // The control: the unchanged object decodes, so the failures above came from the swapped
    // values.
    EXPECT_TRUE(TrellConfig::decode(valid).ok());
}

TEST(TrellConfig, EncodeWritesEveryKeyAndRoundTrips) {
    TrellConfig c;
    c.accounts = {account("/h/.claude/sessions", "Default", {"build", "docs"}), account("/w", "Work", {}, false)};
    c.replyMemoryHours = 1.25;
    c.trellName = "Hub \"x\"";
    Json encoded = c.encode();
    // One key for each of the twelve fields listed in the defaults test. A new field has to raise
    // this count and the one at the end.
    EXPECT_EQ(encoded.size(), 12u);
    // The four keys of an account are sessionsDir, label, allowedSessions and enabled.
    EXPECT_EQ(encoded["accounts"][0].size(), 4u);
    EXPECT_TRUE(encoded["replyMemoryHours"].is_number());
    auto back = TrellConfig::decode(encoded);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
    // Defaults are written too.
    EXPECT_EQ(TrellConfig().encode().size(), 12u);
}

TEST(TrellConfig, AccountLookupAndAllowList) {
    TrellConfig c;
    // The first and third accounts share a folder but differ in label and allow list, which shows
    // which of the two a lookup settles on.
    c.accounts = {account("/a/sessions", "A", {"build"}), account("/b/sessions", "B", {"build"}, false),
                  account("/a/sessions", "Duplicate", {"docs"})};
    ASSERT_NE(c.account("/a/sessions"), nullptr);
    EXPECT_EQ(c.account("/a/sessions")->label, "A");
    // Folders are compared as plain text: neither a trailing slash nor a difference in case is
    // evened out.
    EXPECT_EQ(c.account("/a/sessions/"), nullptr);
    EXPECT_EQ(c.account("/A/sessions"), nullptr);

    struct Case {
        const char* name;
        SessionRecord session;
        bool allowed;
    } cases[] = {
        {"listed in enabled account", {"/a/sessions", 1, "build"}, true},
        {"name compared exactly", {"/a/sessions", 1, "Build"}, false},
        {"only the first account of a folder counts", {"/a/sessions", 1, "docs"}, false},
        {"disabled account", {"/b/sessions", 1, "build"}, false},
        {"unknown account", {"/c/sessions", 1, "build"}, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A session passes when the first account with its folder is enabled and lists its name.
        // "docs" fails although the duplicate lists it, because the search does not go on to the
        // third account.
        EXPECT_EQ(c.isAllowed(tc.session), tc.allowed);
    }
}

TEST(TrellConfig, MergeAddsAndRelabelsButNeverRemoves) {
    TrellConfig c;
    // The result tells whether the list changed, so merging nothing gives false.
    EXPECT_FALSE(c.merge({}));

    EXPECT_TRUE(c.merge({{"/a", "Default"}, {"/b", "work"}}));
    EXPECT_EQ(c.accounts, (std::vector{account("/a", "Default"), account("/b", "work")}));

    // Settings a user could have made, put in place so that the relabelling below can be seen to
    // keep them.
    c.accounts[1].allowedSessions = {"build"};
    c.accounts[1].enabled = false;
    // The pair is already there with the same label, so nothing changes, and /b stays although the
    // call does not mention it.
    EXPECT_FALSE(c.merge({{"/a", "Default"}}));
    EXPECT_TRUE(c.merge({{"/b", "Work"}}));
    EXPECT_EQ(c.accounts[1], account("/b", "Work", {"build"}, false));

    // A pair repeated in one call only changes the label; nothing is added twice.
    EXPECT_TRUE(c.merge({{"/c", "C"}, {"/c", "C2"}}));
    // The first /c pair adds an account and the second relabels it, so the size goes from 2 to 3
    // and not to 4.
    ASSERT_EQ(c.accounts.size(), 3u);
    EXPECT_EQ(c.accounts[2], account("/c", "C2"));
    EXPECT_EQ(c.accounts[0].sessionsDir, "/a");
}

TEST(TrellConfig, HashAndEqualityCoverEveryAccountField) {
    const AccountConfig base = account("/a", "A", {"x"});
    std::hash<AccountConfig> h;
    // Each variant differs from the base in one field, so a field left out of the comparison or
    // the hash makes its own variant fail.
    for (auto changed : {account("/b", "A", {"x"}), account("/a", "B", {"x"}), account("/a", "A", {"y"}),
                         account("/a", "A", {"x"}, false)}) {
        EXPECT_NE(changed, base);
        EXPECT_NE(h(changed), h(base));
    }
    // Built separately from the base, so equal contents must give equal hashes.
    EXPECT_EQ(h(account("/a", "A", {"x"})), h(base));
}

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures the fixture, so TearDown has to unset it before the fixture is
        // destroyed; a later log line would otherwise write into a dead vector.
        log::setSink([this](log::Level level, std::string_view text) {
            if (level == log::Level::warning)
                warnings.emplace_back(text);
        });
    }
    void TearDown() override { log::setSink(nullptr); }

    TempHome home;
    std::vector<std::string> warnings;
};

// The folder is called "Veltrane", the name that decode replaces when it finds it as trellName.
// Changing the folder as well would leave configurations already on disk unread.
TEST_F(ConfigStoreTest, LivesInTheSupportFolder) {
    EXPECT_EQ(ConfigStore::directory(), home.paths().configHome / "Veltrane");
    EXPECT_EQ(ConfigStore::file(), home.paths().configHome / "Veltrane" / "config.json");
}

TEST_F(ConfigStoreTest, MissingFileLoadsDefaultsQuietly) {
    EXPECT_EQ(ConfigStore::load(), TrellConfig());
    // A missing file is the normal first start and not a fault, so it leaves neither a warning nor
    // a copy.
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(std::filesystem::exists(ConfigStore::badFile()));
}

TEST_F(ConfigStoreTest, SaveThenLoadGivesAnEqualConfigurationWithSortedPrettyJson) {
    TrellConfig c;
    c.enabled = false;
    c.accounts = {account("/h/.claude-work/sessions", "Work", {"build"})};
    c.maxMessageBytes = 1000;
    c.replyMemoryHours = 0.5;
    ASSERT_TRUE(ConfigStore::save(c).ok());
    EXPECT_EQ(ConfigStore::load(), c);

    const std::string text = testing::slurp(ConfigStore::file());
    EXPECT_LT(text.find("\"accounts\""), text.find("\"autoTrustCompatibleVersions\""));
    // The top-level enabled is false here, so the text with true can only be the account's own,
    // and the order is checked within that object.
    EXPECT_LT(text.find("\"allowedSessions\""), text.find("\"enabled\": true"));
    // Pins the layout: two spaces of indent, a space after the colon, one key a line.
    EXPECT_NE(text.find("\n  \"enabled\": false,\n"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(ConfigStoreTest, SaveFailsWhenTheFolderCannotBeMade) {
    // A regular file takes the folder's path, so creating the directory fails whoever runs the
    // test, and save must report that in its result.
    testing::spit(home.paths().configHome / "Veltrane", "a file where the folder belongs");
    EXPECT_FALSE(ConfigStore::save(TrellConfig()).ok());
}

TEST_F(ConfigStoreTest, UndecodableFileLoadsDefaultsButIsKeptAside) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"not JSON", "{\"accounts\": ["},
        {"wrong type", R"({"maxMessagesPerMinute":"10","accounts":[{"sessionsDir":"/a","label":"A",
                           "allowedSessions":["build"],"enabled":true}]})"},
        {"incomplete account", R"({"accounts":[{"sessionsDir":"/a","allowedSessions":[],"enabled":true}]})"},
    };
    // Nothing has been saved yet, so the folder must be made before a file can be written into it.
    std::filesystem::create_directories(ConfigStore::directory());
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The cases share one fixture; without this the count below would include warnings from
        // the case before.
        warnings.clear();
        testing::spit(ConfigStore::file(), tc.text);
        EXPECT_EQ(ConfigStore::load(), TrellConfig());
        // From the second case on, a copy of the previous bad text already exists, so this also
        // shows that a new bad file replaces an older copy.
        EXPECT_EQ(testing::slurp(ConfigStore::badFile()), tc.text);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("config.json.bad"), std::string::npos);

        // Loading the same bad file again keeps the one copy; saving then replaces only config.json.
        EXPECT_EQ(ConfigStore::load(), TrellConfig());
        // Saving after a failed load overwrites the file that could not be read, which makes the
        // copy the last place where the user's text survives.
        ASSERT_TRUE(ConfigStore::save(TrellConfig()).ok());
        EXPECT_EQ(testing::slurp(ConfigStore::badFile()), tc.text);
        EXPECT_EQ(ConfigStore::load(), TrellConfig());
    }
    struct stat st {};
    ASSERT_EQ(::stat(ConfigStore::badFile().c_str(), &st), 0);
    // The copy holds the same contents as the configuration, so just its owner may read or write
    // it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
} // namespace ambervale::messaging
