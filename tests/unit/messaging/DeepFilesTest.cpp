// The messaging service's files nested 200,000 deep, read on a thread with the usual stack: a
// session entry is not read, the settings fall back to the defaults and are kept aside; and the
// settings file is never written through a link planted in its place.

#include "core/messaging/ConfigStore.h"
#include "core/messaging/Registry.h"

#include "support/DeepJson.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::messaging;
namespace fx = ambervale::testing;

TEST(MessagingDeepFiles, AreUnreadableWithoutCrashing) {
    fx::TempHome home;
    const fs::path sessions = home.path() / ".claude/sessions";
    fs::create_directories(sessions);
    fx::spit(sessions / "4242.json", R"({"pid":4242,"name":"s","x":)" + fx::nestedArrays() + "}");
    const std::string deepConfig = R"({"trellName":"T","accounts":)" + fx::nestedArrays() + "}";
    fs::create_directories(ConfigStore::directory());
    fx::spit(ConfigStore::file(), deepConfig);
    fx::onDefaultStack([&] {
        EXPECT_FALSE(Registry::readEntry(sessions, sessions / "4242.json"));
        EXPECT_EQ(ConfigStore::load(), TrellConfig{});
    });
    EXPECT_EQ(fx::slurp(ConfigStore::badFile()), deepConfig);
}

TEST(MessagingDeepFiles, TheSettingsAreNeverWrittenThroughALink) {
    fx::TempHome home;
    const fs::path victim = home.write(".bashrc", "export A=1\n");
    fs::create_directories(ConfigStore::directory());
    fs::create_symlink(victim, ConfigStore::file());
    ASSERT_TRUE(ConfigStore::save(TrellConfig{}).ok());
    EXPECT_FALSE(fs::is_symlink(ConfigStore::file()));
    EXPECT_EQ(fx::slurp(victim), "export A=1\n");

    fx::spit(ConfigStore::file(), "{");
    fs::create_symlink(victim, ConfigStore::badFile());
    EXPECT_EQ(ConfigStore::load(), TrellConfig{});
    EXPECT_EQ(fx::slurp(ConfigStore::badFile()), "{");
    EXPECT_EQ(fx::slurp(victim), "export A=1\n");
}
