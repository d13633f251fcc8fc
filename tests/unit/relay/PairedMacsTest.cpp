/*
 * Checks how the list of paired computers survives on disk: the details of each pair go into a
 * JSON array, while its key goes into the keychain under the pair's id. The tests fill the file by
 * hand or through add, then look at it from both sides, through load and as raw text, because load
 * hides what it cannot parse. The fixture gives each test its own home folder and secret store, so
 * the tests can run in any order.
 */
#include "core/common/Base64.h"
#include "core/common/Json.h"
#include "core/relay/PairedMacsStore.h"
#include "core/relay/RelayError.h"
#include "core/relay/RelayKeychain.h"
#include "support/FakeSecretStore.h"
#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ambervale;
using namespace ambervale::relay;
using ambervale::testing::FakeSecretStore;
using ambervale::testing::TempHome;
namespace fs = std::filesystem;

namespace {

// The peer id follows from the pair id, so "a" gives "peer-a". The date is a whole second and
// therefore comes back from the file unchanged.
PairedMac mac(const std::string& id, const std::string& name = "Studio") {
    return PairedMac{.pairId = id,
                     .peerId = "peer-" + id,
                     .peerName = name,
                     .allowPeerToBring = false,
                     .pairedAt = *parseISO8601("2026-12-21T05:00:00Z")};
}

// Here allowPeerToBring is true, while mac() sets it to false, so a check on the flag shows that
// the entry came from this text.
const char* goodEntry = R"({"pairID":"p1","peerID":"d1","peerName":"Studio","allowPeerToBring":true,)"
                        R"("pairedAt":"2026-12-21T05:00:00Z"})";

// Member order matters: home has to be in place before file() works out its path, and the store
// has to exist before the keychain that uses it.
struct PairedMacsStoreTest : ::testing::Test {
    TempHome home;
    FakeSecretStore store;
    RelayKeychain keychain{store};
    fs::path file = PairedMacsStore::file();
    std::string fileText() const { return ambervale::testing::slurp(file); }
};

} // namespace

TEST_F(PairedMacsStoreTest, AddCreatesTheFileAndReplacesByPairId) {
    EXPECT_TRUE(PairedMacsStore::load().empty());
    SymmetricKey key(std::string(32, 'k'));
    PairedMacsStore::add(keychain, mac("a"), key);
    PairedMacsStore::add(keychain, mac("b"), key);
    PairedMac renamed = mac("a", "Laptop");
    renamed.pairedAt += std::chrono::milliseconds(750); // the fraction is not stored
    PairedMacsStore::add(keychain, renamed, SymmetricKey(std::string(32, 'n')));

    auto macs = PairedMacsStore::load();
    ASSERT_EQ(macs.size(), 2u);
    // Replacing drops the old entry and appends the new one: a, b becomes b, a.
    EXPECT_EQ(macs[0].pairId, "b");
    EXPECT_EQ(macs[1].peerName, "Laptop");
    // 05:00:00.750 was written as 05:00:00, which equals the date before the change.
    EXPECT_EQ(macs[1].pairedAt, mac("a").pairedAt);
    EXPECT_NE(fileText().find("\"pairedAt\": \"2026-12-21T05:00:00Z\""), std::string::npos);
    EXPECT_EQ(keychain.read("pair-a"), base64Encode(std::string(32, 'n')));
    // Base64 turns each started group of 3 bytes into 4 characters, so 32 bytes give 11 groups and
    // 44 characters.
    EXPECT_EQ(keychain.read("pair-a")->size(), 44u);
    EXPECT_EQ(macs[1].key(keychain), SymmetricKey(std::string(32, 'n')));

    PairedMacsStore::remove(keychain, "a");
    EXPECT_EQ(keychain.read("pair-a"), std::nullopt);
    // This entry was loaded before the removal. It holds no key of its own but asks the keychain,
    // so the key is gone for it too.
    EXPECT_EQ(macs[1].key(keychain), std::nullopt);
    ASSERT_EQ(PairedMacsStore::load().size(), 1u);
    std::string before = fileText();
    PairedMacsStore::remove(keychain, "unknown"); // rewritten, same content
    EXPECT_EQ(fileText(), before);
}

TEST_F(PairedMacsStoreTest, OneBadEntryCostsNoOtherPair) {
    struct Case {
        const char* name;
        const char* bad;
    } cases[] = {
        {"missing peerName",
         R"({"pairID":"p2","peerID":"d2","allowPeerToBring":false,"pairedAt":"2026-12-21T05:00:00Z"})"},
        {"fractional date", R"({"pairID":"p2","peerID":"d2","peerName":"X","allowPeerToBring":false,)"
                            R"("pairedAt":"2026-12-21T05:00:00.123Z"})"},
        {"a string", R"("not an entry")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts again from the same two entries, the good one first.
        home.write(".config/Veltrane/paired-macs.json", std::string("[") + goodEntry + "," + c.bad + "]");
        auto macs = PairedMacsStore::load();
        ASSERT_EQ(macs.size(), 1u);
        EXPECT_TRUE(macs[0].allowPeerToBring);
        PairedMacsStore::add(keychain, mac("p3"), SymmetricKey(std::string(32, 'k')));
        auto after = PairedMacsStore::load();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].pairId, "p1");
        EXPECT_EQ(after[1].pairId, "p3");
        // The bad entry is carried through unchanged.
        auto raw = parseJson(fileText()).value();
        ASSERT_EQ(raw.size(), 3u);
        // Adding moves the bad entry to the front: p1, bad becomes bad, p1, p3. Code that edits
        // the file must not rely on positions.
        EXPECT_EQ(raw[0], parseJson(c.bad).value());
        PairedMacsStore::remove(keychain, "p1");
        EXPECT_EQ(parseJson(fileText()).value().size(), 2u);
    }
}

TEST_F(PairedMacsStoreTest, AFileThatIsNoArrayIsKeptAsBadBeforeItIsReplaced) {
    for (const char* text : {"{\"pairID\":\"p1\"}", "garbage", ""}) {
        SCOPED_TRACE(text);
        // The += changes a path in place, hence the copy of file. Without this removal, the copy
        // kept in the round before could pass for this round's.
        fs::remove(fs::path(file) += ".bad");
        home.write(".config/Veltrane/paired-macs.json", text);
        EXPECT_TRUE(PairedMacsStore::load().empty());
        PairedMacsStore::add(keychain, mac("a"), SymmetricKey(std::string(32, 'k')));
        fs::path bad = fs::path(file) += ".bad";
        EXPECT_EQ(ambervale::testing::slurp(bad), text);
        EXPECT_EQ(ambervale::testing::fileMode(bad), 0600);
        EXPECT_EQ(PairedMacsStore::load().size(), 1u);
    }
}

TEST_F(PairedMacsStoreTest, AnUnreadableFileIsNeverReplaced) {
    home.write(".config/Veltrane/paired-macs.json", std::string("[") + goodEntry + "]");
    // A folder where the file should be cannot be read as a file.
    fs::remove(file);
    // The inner folder keeps the outer one from being empty and shows afterwards that nothing was
    // replaced.
    fs::create_directories(file / "inner");
    PairedMacsStore::add(keychain, mac("a"), SymmetricKey(std::string(32, 'k')));
    PairedMacsStore::remove(keychain, "a");
    PairedMacsStore::save({mac("b")});
    EXPECT_TRUE(fs::is_directory(file / "inner"));
    // An empty list from load can mean a missing, malformed or unreadable file, so it alone is no
    // reason to overwrite what is there.
    EXPECT_TRUE(PairedMacsStore::load().empty());
}

TEST_F(PairedMacsStoreTest, RemovingFromAMissingFileLeavesAnEmptyArray) {
    // A missing file counts as an empty list, and remove writes the result even when it found
    // nothing to take out.
    PairedMacsStore::remove(keychain, "x");
    EXPECT_EQ(parseJson(fileText()).value(), Json::array());
}
