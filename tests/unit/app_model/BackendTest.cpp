// The relay back end's address and key: environment first, then the information file.

#include "app/services/relay/Backend.h"

#include "platform/linux/AppInfo.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace ambervale;
using ambervale::testing::ScopedVariable;
using ambervale::testing::TempHome;

namespace {

// It asks AppInfo anew on each call instead of holding values, so this one constant serves tests
// that put different information files in place.
const app::InfoValues information = [](std::string_view key) { return platform::AppInfo::string(key); };

// The entries go into the dict as raw XML, unescaped, so a caller must write whole key and value
// pairs and escape characters such as & itself.
std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           entries + "</dict></plist>\n";
}

} // namespace

TEST(Backend, EachSettingComesFromTheEnvironmentElseTheInformationFile) {
    TempHome home;
    // Number and Empty play no part in the table below; they feed the checks after the loop on a
    // value of the wrong type and on an empty one.
    platform::AppInfoOverride info(
        home.write("Info.plist", plist("<key>SupabaseURL</key><string>https://info.example.co</string>"
                                       "<key>SupabaseAnonKey</key><string>info-key</string>"
                                       "<key>Number</key><integer>7</integer><key>Empty</key><string></string>")));

    struct Case {
        const char* name;
        // No value leaves the variable unset, while "" sets it to an empty string; the second row
        // shows that both end at the file.
        std::optional<std::string> urlVariable;
        std::optional<std::string> keyVariable;
        std::optional<std::string> url;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"nothing set: the file", std::nullopt, std::nullopt, "https://info.example.co", "info-key"},
        {"empty variables fall back", "", "", "https://info.example.co", "info-key"},
        {"environment wins", "https://env.example.co", "env-key", "https://env.example.co", "env-key"},
        {"each setting on its own", "https://env.example.co", std::nullopt, "https://env.example.co", "info-key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable url(app::Backend::urlVariable, c.urlVariable);
        ScopedVariable key(app::Backend::keyVariable, c.keyVariable);
        EXPECT_EQ(app::Backend::value(information, app::Backend::urlKey, app::Backend::urlVariable), c.url);
        EXPECT_EQ(app::Backend::value(information, app::Backend::keyKey, app::Backend::keyVariable), c.key);
        // Each row ends with both an address and a key, even the last, where env.example.co from
        // the environment is paired with info-key from the file.
        EXPECT_TRUE(app::Backend::hasRelay(information));
    }
    // The variable name is one that nothing sets, so the look-up falls through to the file. The
    // integer 7 is not turned into the text "7" but counts as no value.
    EXPECT_EQ(app::Backend::value(information, "Number", "AMBERVALE_TEST_UNSET"), std::nullopt) << "not a string";
    EXPECT_EQ(app::Backend::value(information, "Empty", "AMBERVALE_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(app::Backend::value(information, "Missing", "AMBERVALE_TEST_UNSET"), std::nullopt);
}

TEST(Backend, RelayNeedsAnAddressThatParsesAndAKey) {
    TempHome home;
    // Nothing writes this path in the new home, so the file can supply neither setting and each
    // row's variables alone decide the answer.
    platform::AppInfoOverride info(home.path() / "no-such-Info.plist");
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<std::string> key;
        bool relay;
    };
    // The fourth row has a key and a non-empty address, so only the space in the host can make it
    // fail. The one-letter key is enough in the last row: its form is not checked.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, false},
        {"key without address", std::nullopt, "k", false},
        {"address without key", "https://x.example.co", std::nullopt, false},
        {"address that does not parse", "https://exa mple.co/", "k", false},
        {"both", "https://x.example.co", "k", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable url(app::Backend::urlVariable, c.url);
        ScopedVariable key(app::Backend::keyVariable, c.key);
        EXPECT_EQ(app::Backend::hasRelay(information), c.relay);
    }
}

TEST(Backend, TheBuiltInformationFileReadsAndNamesNoBackEnd) {
    platform::AppInfoOverride info(std::filesystem::path(AMBERVALE_BINARY_DIR) / "src" / "app" / "Info.plist");
    // This shows that the file was found and read. Without it a missing file would also give no
    // relay, and the last check would pass for the wrong reason.
    EXPECT_EQ(platform::AppInfo::string("CFBundleIdentifier"), "com.ambervale.veltrane");
    // The environment wins over the file, so a variable set in the shell that runs the tests would
    // otherwise hide what the built file says.
    ScopedVariable url(app::Backend::urlVariable, std::nullopt);
    ScopedVariable key(app::Backend::keyVariable, std::nullopt);
    EXPECT_FALSE(app::Backend::hasRelay(information));
}
