// The relay's secrets in a real gnome-keyring-daemon on a private bus (see with-keyring.sh).

#include "core/common/Base64.h"
#include "core/common/Process.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/RelayKeychain.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/SystemSecretStore.h"
#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace ambervale;
using namespace ambervale::relay;
using ambervale::platform::FileSecretStore;
using ambervale::platform::LibsecretStore;

namespace {

// How many items the Secret Service itself finds with these attributes, locked or not.
int itemsFound(const std::string& account = "") {
    // The query is a dictionary of strings in GVariant text form, as gdbus takes it. With account
    // "pair-p1" it reads {'service': 'Veltrane relay', 'account': 'pair-p1'}; with no account it
    // matches the relay's items under any account. The account stands between single quotes as it
    // is, so it must hold none itself.
    std::string attributes = "{'service': 'Veltrane relay'";
    if (!account.empty())
        attributes += ", 'account': '" + account + "'";
    attributes += "}";
    auto result = runProcess("/usr/bin/gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets",
                                                "--object-path", "/org/freedesktop/secrets", "--method",
                                                "org.freedesktop.Secret.Service.SearchItems", attributes});
    // A failed call gives -1, a count no test expects, so the caller's comparison fails as well
    // instead of passing as "nothing found".
    if (result.status != 0) {
        ADD_FAILURE() << result.output;
        return -1;
    }
    int count = 0;
    // The reply lists object paths, unlocked items first and then locked ones, and an item's path
    // begins with its collection's, so counting the prefix counts items. Stepping one character
    // past each match keeps find from returning the same one for ever.
    for (std::size_t at = 0; (at = result.output.find("/org/freedesktop/secrets/collection/", at)) != std::string::npos;
         ++at)
        ++count;
    return count;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LibsecretStore::open();
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        store = std::move(*opened);
        keychain = std::make_unique<RelayKeychain>(*store);
    }
    std::unique_ptr<LibsecretStore> store;
    std::unique_ptr<RelayKeychain> keychain;
};

} // namespace

TEST_F(KeyringTest, ItemsAreReplacedReadAndDeleted) {
    EXPECT_TRUE(store->hasDefaultCollection());
    EXPECT_TRUE(store->hasCollection("login"));
    EXPECT_FALSE(store->hasCollection("nowhere"));
    EXPECT_EQ(keychain->login().explicitCollection(), std::nullopt); // the default alias answers

    EXPECT_EQ(keychain->read("pair-p1"), std::nullopt);
    EXPECT_TRUE(keychain->write("pair-p1", "first"));
    EXPECT_TRUE(keychain->write("pair-p1", "second"));
    EXPECT_EQ(keychain->read("pair-p1"), "second");
    // Asked of the service itself: a second item beside the first would show here as 2 even if
    // read happened to return the newer one.
    EXPECT_EQ(itemsFound("pair-p1"), 1);
    EXPECT_TRUE(keychain->write("refresh-token", "t\xC3\xA9"));
    EXPECT_EQ(keychain->read("refresh-token"), "t\xC3\xA9");

    EXPECT_TRUE(keychain->isAvailable());
    // The two are pair-p1 and refresh-token. The exact count also needs the keyring to hold no
    // relay items when the test begins.
    EXPECT_EQ(itemsFound(), 2); // no probe left behind

    keychain->remove("pair-p1");
    EXPECT_EQ(keychain->read("pair-p1"), std::nullopt);
    EXPECT_EQ(itemsFound("pair-p1"), 0);
    keychain->remove("pair-p1"); // deleting nothing is no failure

    // Items written to the login collection by name are found there.
    platform::SecretQuery named{.service = "Veltrane relay", .account = "x", .collection = "login"};
    ASSERT_TRUE(store->write(named, "in login").ok());
    EXPECT_EQ(store->read(named).value(), "in login");
}

TEST_F(KeyringTest, ALockedKeyringIsAnErrorAndMakesNoNewIdentity) {
    auto identity = RelayCrypto::identityKey(*keychain);
    ASSERT_TRUE(identity.ok());
    std::string stored = *keychain->read(identityKeyAccount);

    ASSERT_TRUE(store->lock(std::nullopt).ok());
    // lookup carries an error code, where read has just a value or nullopt. The difference matters
    // for the identity: taking "locked" for "missing" would make a second key.
    auto read = keychain->lookup(identityKeyAccount);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, "locked");
    auto again = RelayCrypto::identityKey(*keychain);
    EXPECT_FALSE(again.ok());
    EXPECT_FALSE(keychain->write("pair-q", "k"));
    EXPECT_FALSE(keychain->isAvailable());
    EXPECT_EQ(itemsFound(identityKeyAccount), 1); // the one identity, still there
    EXPECT_EQ(itemsFound("pair-q"), 0);
}

TEST_F(KeyringTest, SecretsLeftInFilesMoveIntoTheKeyring) {
    ambervale::testing::TempHome home;
    auto folder = home.path() / "data/Veltrane/secrets";
    FileSecretStore files(folder, "Veltrane relay");
    for (const char* account : {"identity-key", "refresh-token", "pair-p9"})
        ASSERT_TRUE(files
                        .write({.service = "Veltrane relay", .account = account, .collection = std::nullopt},
                               std::string("secret of ") + account)
                        .ok());
    // No call here asks for the move: it has happened by the time the first read below returns.
    auto system = platform::openSystemSecretStore(folder, "Veltrane relay");
    RelayKeychain moved(*system);
    EXPECT_EQ(moved.read("pair-p9"), "secret of pair-p9");
    EXPECT_TRUE(files.accounts().empty()); // every file deleted once its secret read back
    EXPECT_EQ(moved.read("identity-key"), "secret of identity-key");
    EXPECT_EQ(itemsFound("pair-p9"), 1);
    EXPECT_EQ(platform::readSecretHome(folder.parent_path() / "secret-store"), platform::SecretHome::keyring);
    EXPECT_EQ(platform::moveFileSecrets(folder, "Veltrane relay", *store).moved, 0);
}

namespace {

// Starts, stops or makes activatable the keyring of this test's bus (see with-keyring.sh).
void keyringControl(const std::vector<std::string>& arguments) {
    // The variable holds the path of the script, which bash gets as its first argument:
    // {"activatable", "1.5"} runs it with those two words. An ASSERT here ends just this helper,
    // so the calling test goes on with its failure noted.
    const char* control = std::getenv("AMBERVALE_KEYRING_CONTROL");
    ASSERT_NE(control, nullptr);
    std::vector<std::string> all{control};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto result = runProcess("/bin/bash", all, {.timeout = std::chrono::seconds(20)});
    ASSERT_EQ(result.status, 0) << result.output;
}

// The program's own store as one start of it makes it, over a test home.
class ChosenStoreTest : public ::testing::Test {
protected:
    // Each call stands for one start of the program over the same folder and record. Tests that
    // stay without a keyring pass a short firstWait, such as 300 ms, to reach the outcome soon;
    // those where it comes up late need the default of 20 seconds.
    std::unique_ptr<platform::SecretStore> start(std::chrono::milliseconds firstWait = std::chrono::seconds(20)) {
        return platform::openSystemSecretStore(
            platform::SystemSecretOptions{.folder = folder,
                                          .service = "Veltrane relay",
                                          .record = record,
                                          .firstWait = firstWait,
                                          .reconnectWait = std::chrono::milliseconds(300),
                                          .retryAfter = std::chrono::milliseconds(0)});
    }
    // Gives the public key, or a text beginning with "error", so that tests can compare two
    // identities as strings and search the message in the same value.
    static std::string identityOf(platform::SecretStore& store) {
        RelayKeychain keychain(store);
        auto key = RelayCrypto::identityKey(keychain);
        return key ? RelayCrypto::publicKeyString(*key).value() : "error: " + key.error().message;
    }
    std::optional<platform::SecretHome> recorded() const { return platform::readSecretHome(record); }

    // folder, record and files are initialised from home, in order of declaration, so home must
    // stay first.
    ambervale::testing::TempHome home;
    std::filesystem::path folder = home.path() / "data/Veltrane/secrets";
    std::filesystem::path record = home.path() / "data/Veltrane/secret-store";
    FileSecretStore files{folder, "Veltrane relay"};
};

} // namespace

TEST_F(ChosenStoreTest, AKeyringStartedLateIsWaitedForAndHoldsTheIdentity) {
    keyringControl({"stop"});
    auto store = start();
    // The keyring comes up 1.5 seconds after the store was opened, while identityOf below has to
    // wait for it, well inside the 20 seconds of firstWait.
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        keyringControl({"start"});
    });
    std::string identity = identityOf(*store);
    // Joined before anything that could leave the test, since destroying a thread that can still
    // be joined ends the process.
    late.join();
    EXPECT_EQ(identity.rfind("error", 0), std::string::npos) << identity;
    EXPECT_EQ(recorded(), platform::SecretHome::keyring);
    EXPECT_EQ(itemsFound(identityKeyAccount), 1);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ChosenStoreTest, AKeyringTheBusStartsSlowlyIsWaitedFor) {
    keyringControl({"stop"});
    keyringControl({"activatable", "1.5"});
    auto store = start();
    std::string identity = identityOf(*store);
    EXPECT_EQ(identity.rfind("error", 0), std::string::npos) << identity;
    EXPECT_EQ(recorded(), platform::SecretHome::keyring);
    EXPECT_EQ(itemsFound(identityKeyAccount), 1);
}

TEST_F(ChosenStoreTest, AKeyringThatStopsMidRunFailsClearlyAndMakesNoIdentity) {
    auto store = start();
    std::string identity = identityOf(*store);
    ASSERT_EQ(recorded(), platform::SecretHome::keyring);

    keyringControl({"stop"});
    RelayKeychain keychain(*store);
    auto read = keychain.lookup(identityKeyAccount);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, "keyringUnreachable") << read.error().message;
    EXPECT_NE(identityOf(*store).find("isn't answering"), std::string::npos);
    EXPECT_FALSE(keychain.write("pair-p1", "k"));
    EXPECT_FALSE(keychain.isAvailable());
    EXPECT_FALSE(std::filesystem::exists(folder)); // nothing went to the files
    // A new start while it is still gone waits, then fails the same way.
    EXPECT_NE(identityOf(*start(std::chrono::milliseconds(500))).find("isn't answering"), std::string::npos);
    EXPECT_EQ(recorded(), platform::SecretHome::keyring);

    keyringControl({"start"});
    // The same store object answers again after the restart, with no new start of the program, and
    // an equal public key shows that the stored key was read and not replaced.
    EXPECT_EQ(identityOf(*store), identity);
    EXPECT_EQ(itemsFound(identityKeyAccount), 1);
}

TEST_F(ChosenStoreTest, FilesChosenWithoutAKeyringMoveToItOnceItAnswers) {
    keyringControl({"stop"});
    // This home has no record yet, so an unanswered wait ends in files. In the test above the
    // record already said keyring, and the same kind of wait ended in an error. The store returned
    // by start is a temporary that lives to the end of this statement, long enough for identityOf.
    std::string identity = identityOf(*start(std::chrono::milliseconds(300)));
    EXPECT_EQ(recorded(), platform::SecretHome::files);
    EXPECT_EQ(files.accounts(), std::vector<std::string>{identityKeyAccount});

    keyringControl({"start"});
    auto next = start();
    EXPECT_EQ(identityOf(*next), identity);
    EXPECT_EQ(recorded(), platform::SecretHome::keyring);
    EXPECT_TRUE(files.accounts().empty());
    EXPECT_EQ(itemsFound(identityKeyAccount), 1);
}
