/*
 * Checks the store that keeps each secret in a file named after its account, within one private
 * folder. The first tests use the store directly: modes, absent entries, refused names and a
 * folder replaced by a link. The last opens the system store with a bus address nobody answers at
 * and shows that it falls back to such files, records that choice and keeps the relay identity
 * stable.
 */
#include "platform/linux/FileSecretStore.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/RelayKeychain.h"
#include "platform/linux/SystemSecretStore.h"
#include "support/FileMode.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ambervale;
using ambervale::platform::FileSecretStore;
using ambervale::testing::fileMode;
namespace fs = std::filesystem;

namespace {
// The service equals the one the stores are built with; a query for another service is refused.
platform::SecretQuery q(const std::string& account) {
    return {.service = "Veltrane relay", .account = account, .collection = std::nullopt};
}
} // namespace

TEST(FileSecretStore, PrivateFilesInAPrivateFolder) {
    ambervale::testing::TempHome home;
    fs::path folder = home.path() / "data/Veltrane/secrets";
    FileSecretStore store(folder, "Veltrane relay");
    // An absent secret is a success holding no value, not an error, so value() can be called on
    // it.
    EXPECT_EQ(store.read(q("pair-1")).value(), std::nullopt);
    EXPECT_FALSE(fs::exists(folder)); // reading makes nothing
    ASSERT_TRUE(store.write(q("pair-1"), "one").ok());
    ASSERT_TRUE(store.write(q("pair-1"), "two").ok());
    EXPECT_EQ(store.read(q("pair-1")).value(), "two");
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(folder / "pair-1"), 0600u);
    ASSERT_TRUE(store.remove(q("pair-1")).ok());
    EXPECT_EQ(store.read(q("pair-1")).value(), std::nullopt);
    EXPECT_TRUE(store.remove(q("pair-1")).ok());

    // A folder that lost its mode is made private again before a secret goes in.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The folder stands at mode 0750 at this point; the write has to bring it back to 0700.
    ASSERT_TRUE(store.write(q("identity-key"), "k").ok());
    EXPECT_EQ(fileMode(folder), 0700u);

    // The relay's keychain works on it as on any store.
    relay::RelayKeychain keychain(store);
    EXPECT_TRUE(keychain.isAvailable());
    // The earlier pair-1 was removed, so one account is left. It also shows that isAvailable
    // leaves no entry of its own behind.
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"identity-key"});
}

TEST(FileSecretStore, NamesThatCouldLeaveTheFolderNameNoFile) {
    ambervale::testing::TempHome home;
    fs::path folder = home.path() / "data/Veltrane/secrets";
    FileSecretStore store(folder, "Veltrane relay");
    // Reading a refused name is an error, unlike reading an absent one, so a caller can tell a bad
    // name from a missing secret.
    for (const char* name : {"../escape", "a/b", "..", ".", "", "pair-\n", "pair x", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store.write(q(name), "s").ok());
        EXPECT_FALSE(store.read(q(name)).ok());
    }
    // Joined to the folder, "../escape" would have landed here.
    EXPECT_FALSE(fs::exists(home.path() / "data/Veltrane/escape"));
    // Letters, digits, dot, underscore and hyphen are allowed; a dot is refused only where it is
    // the whole name, as in "." and "..".
    EXPECT_TRUE(store.write(q("pair-A.b_c-9"), "s").ok());
    EXPECT_FALSE(store.write({.service = "other", .account = "a", .collection = std::nullopt}, "s").ok());
    EXPECT_FALSE(store.hasCollection("login"));

    // A folder that is a link, or not ours, is refused.
    fs::remove_all(folder);
    fs::create_directories(home.path() / "elsewhere");
    // The link can take this path only because the real folder was removed above.
    fs::create_directory_symlink(home.path() / "elsewhere", folder);
    EXPECT_FALSE(store.write(q("pair-1"), "s").ok());
    EXPECT_FALSE(store.read(q("pair-1")).ok());
    // The refused write must not have gone through the link into its target.
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere/pair-1"));
}

TEST(SystemSecretStore, WithNoBusTheFilesHoldTheSecrets) {
    ambervale::testing::TempHome home;
    // The session bus library keeps a cache folder under the home even when no bus answers.
    ambervale::testing::ScopedVariable cache("XDG_CACHE_HOME", home.paths().cacheHome.string());
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied into a string because the pointer from getenv may no longer hold after setenv changes
    // the variable.
    std::string before = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);
    auto store = platform::openSystemSecretStore(home.path() / "secrets", "Veltrane relay");
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", before.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    relay::RelayKeychain keychain(*store);
    auto identity = relay::RelayCrypto::identityKey(keychain);
    ASSERT_TRUE(identity.ok());
    // The second call must read the stored key back; a newly made one would differ.
    EXPECT_EQ(relay::RelayCrypto::identityKey(keychain).value(), *identity);
    EXPECT_EQ(fileMode(home.path() / "secrets/identity-key"), 0600u);
    // No record path was given: the choice is kept in "secret-store" beside the secrets folder.
    EXPECT_EQ(platform::readSecretHome(home.path() / "secret-store"), platform::SecretHome::files);
}
