// Which store holds the secrets: chosen once, recorded, and only that one read; a move to the
// keyring copies, checks, records, then deletes. The keyring here is a fake behind the connector
// seam; tests/integration/relay_keyring runs the same against a real gnome-keyring-daemon.

#include "platform/linux/SystemSecretStore.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/RelayKeychain.h"
#include "platform/linux/FileSecretStore.h"
#include "support/FakeSecretStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace ambervale;
using namespace std::chrono_literals;
using ambervale::platform::SecretHome;
using ambervale::testing::FakeSecretStore;
namespace fs = std::filesystem;

namespace {

platform::SecretQuery q(const std::string& account) {
    return {.service = "Veltrane relay", .account = account, .collection = std::nullopt};
}

// The fake keyring as the connector hands it out: each connection a view of the one fake.
class Connection final : public platform::SecretStore {
public:
    explicit Connection(FakeSecretStore& fake) : fake_(fake) {}
    bool hasDefaultCollection() override { return fake_.hasDefaultCollection(); }
    bool hasCollection(const std::string& name) override { return fake_.hasCollection(name); }
    Result<std::optional<std::string>> read(const platform::SecretQuery& q) override { return fake_.read(q); }
    Result<void> write(const platform::SecretQuery& q, std::string_view s) override { return fake_.write(q, s); }
    Result<void> remove(const platform::SecretQuery& q) override { return fake_.remove(q); }

private:
    FakeSecretStore& fake_;
};

class SystemSecretStoreTest : public ::testing::Test {
protected:
    // One start of the program: a fresh store over the same folders and keyring.
    std::unique_ptr<platform::SecretStore> start() {
        return platform::openSystemSecretStore(
            platform::SystemSecretOptions{.folder = folder,
                                          .service = "Veltrane relay",
                                          .record = record,
                                          .firstWait = 15s,
                                          .reconnectWait = 2s,
                                          .retryAfter = 0s},
            [this](std::chrono::milliseconds wait) -> Result<std::unique_ptr<platform::SecretStore>> {
                waits.push_back(wait);
                if (!answering)
                    return Error("No Secret Service answered within 15.0 s.", "secretService");
                return std::unique_ptr<platform::SecretStore>(std::make_unique<Connection>(keyring));
            });
    }
    std::string fileSecret(const std::string& account) {
        auto text = files.read(q(account));
        return text && *text ? **text : "";
    }
    std::string keyringSecret(const std::string& account) {
        auto items = keyring.items();
        auto it = items.find({"", "Veltrane relay", account});
        return it == items.end() ? "" : it->second;
    }
    static std::string identityOf(platform::SecretStore& store) {
        relay::RelayKeychain keychain(store);
        auto key = relay::RelayCrypto::identityKey(keychain);
        return key ? relay::RelayCrypto::publicKeyString(*key).value() : "error: " + key.error().message;
    }

    ambervale::testing::TempHome home;
    fs::path folder = home.path() / "data/Veltrane/secrets";
    fs::path record = home.path() / "data/Veltrane/secret-store";
    platform::FileSecretStore files{folder, "Veltrane relay"};
    FakeSecretStore keyring;
    bool answering = true;
    std::vector<std::chrono::milliseconds> waits;
};

} // namespace

TEST_F(SystemSecretStoreTest, AKeyringThatAnswersLateIsMovedToWithTheSameIdentity) {
    // First start: nothing answered within the wait, so the files hold the identity, and say so.
    answering = false;
    auto first = start();
    EXPECT_TRUE(waits.empty()); // nothing is asked before the first operation
    std::string identity = identityOf(*first);
    ASSERT_EQ(waits, std::vector<std::chrono::milliseconds>{15s});
    EXPECT_EQ(platform::readSecretHome(record), SecretHome::files);
    EXPECT_FALSE(fileSecret("identity-key").empty());
    ASSERT_TRUE(relay::RelayKeychain(*first).write("pair-p1", "pair key"));

    // Next start: the keyring answers; the secrets move over, the same identity comes back.
    answering = true;
    auto second = start();
    EXPECT_EQ(identityOf(*second), identity);
    EXPECT_EQ(waits.back(), 2s); // with the files recorded, the keyring is not waited for long
    EXPECT_EQ(platform::readSecretHome(record), SecretHome::keyring);
    EXPECT_EQ(keyringSecret("pair-p1"), "pair key");
    EXPECT_TRUE(files.accounts().empty());

    // A later start with a keyring that is slow again reads no file and makes no identity.
    answering = false;
    auto third = start();
    std::size_t asked = waits.size();
    std::string failed = identityOf(*third);
    ASSERT_GT(waits.size(), asked);
    EXPECT_EQ(waits[asked], 15s);
    EXPECT_NE(failed.find("keyring"), std::string::npos) << failed;
    EXPECT_TRUE(files.accounts().empty());
    EXPECT_FALSE(relay::RelayKeychain(*third).write("pair-p2", "k"));
    EXPECT_FALSE(relay::RelayKeychain(*third).isAvailable());
    EXPECT_EQ(platform::readSecretHome(record), SecretHome::keyring);
    // Each operation asks for the keyring again, and finds it once it answers.
    answering = true;
    EXPECT_EQ(identityOf(*third), identity);
}

TEST_F(SystemSecretStoreTest, AKeyringThatStopsAnsweringFailsEachOperationUntilItIsBack) {
    auto store = start();
    std::string identity = identityOf(*store);
    ASSERT_EQ(platform::readSecretHome(record), SecretHome::keyring);
    keyring.failReads = keyring.failWrites = true;
    keyring.failureCode = "secretService";
    auto read = store->read(q("identity-key"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, "keyringUnreachable");
    answering = false; // gone from the bus as well
    EXPECT_NE(identityOf(*store).find("isn't answering"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(keyringSecret("identity-key").empty(), false);

    keyring.failReads = keyring.failWrites = false;
    answering = true;
    EXPECT_EQ(identityOf(*store), identity);
}

TEST_F(SystemSecretStoreTest, AMoveThatCannotCompleteLeavesEverySecretInItsFile) {
    answering = false;
    std::string identity = identityOf(*start());
    answering = true;
    keyring.failWrites = true; // a locked keyring
    auto store = start();
    EXPECT_EQ(identityOf(*store), identity);
    EXPECT_EQ(platform::readSecretHome(record), SecretHome::files);
    EXPECT_FALSE(fileSecret("identity-key").empty());
    EXPECT_TRUE(keyring.items().empty());

    // A record that cannot be written stops the move before any file is deleted.
    keyring.failWrites = false;
    fs::remove(record);
    fs::create_directory(record);
    auto again = start();
    EXPECT_EQ(identityOf(*again), identity);
    EXPECT_FALSE(fileSecret("identity-key").empty());
}

TEST_F(SystemSecretStoreTest, FilesBesideARecordedKeyringAreNeitherReadNorCopied) {
    // An older copy made a second identity in the files and recorded nothing: the keyring's is kept.
    ASSERT_TRUE(keyring.write(q("identity-key"), "keyring identity").ok());
    ASSERT_TRUE(files.write(q("identity-key"), "file identity").ok());
    ASSERT_TRUE(files.write(q("pair-p1"), "p1").ok());
    auto store = start();
    relay::RelayKeychain keychain(*store);
    EXPECT_EQ(keychain.read("identity-key"), "keyring identity");
    EXPECT_EQ(keychain.read("pair-p1"), "p1");
    EXPECT_EQ(platform::readSecretHome(record), SecretHome::keyring);
    EXPECT_EQ(fileSecret("identity-key"), "file identity"); // kept, nothing lost
    EXPECT_EQ(fileSecret("pair-p1"), "");

    // A file left once the keyring is recorded is deleted only where the keyring holds the same.
    ASSERT_TRUE(files.write(q("pair-p2"), "p2").ok());
    ASSERT_TRUE(files.write(q("pair-p1"), "p1").ok());
    auto later = start();
    EXPECT_EQ(relay::RelayKeychain(*later).read("pair-p2"), std::nullopt);
    EXPECT_EQ(fileSecret("pair-p2"), "p2");
    EXPECT_EQ(fileSecret("pair-p1"), "");
}

TEST(SecretHomeRecord, OneWordAndNothingElse) {
    ambervale::testing::TempHome home;
    fs::path record = home.path() / "data/Veltrane/secret-store";
    EXPECT_EQ(platform::readSecretHome(record), std::nullopt);
    ASSERT_TRUE(platform::writeSecretHome(record, SecretHome::keyring).ok());
    EXPECT_EQ(home.read("data/Veltrane/secret-store"), "keyring\n");
    EXPECT_EQ(platform::readSecretHome(record), SecretHome::keyring);
    for (const char* text : {"", "keyrings\n", "files files", "KEYRING"}) {
        SCOPED_TRACE(text);
        home.write("data/Veltrane/secret-store", text);
        EXPECT_EQ(platform::readSecretHome(record), std::nullopt);
    }
}
