// Finding and verifying a release through a fake gh (a bash script first on PATH that records its
// arguments and answers as the test says), with archives made by the real zip and signed by an
// ephemeral Ed25519 key; unpacked by the real unzip.

#include "core/updates/Updates.h"
#include "core/common/Base64.h"
#include "core/common/Json.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/updates/ReleaseKey.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ambervale::updates {
namespace {

using testing::ScopedVariable;
using testing::slurp;
using testing::spit;
using testing::TempHome;

// An Ed25519 key pair made for one test; the private half never leaves the process.
class SigningKey {
public:
    // Fills key_ with a freshly generated pair, so two SigningKey objects hold different keys. The
    // "another key" case in the refusals table relies on that: it verifies against the public half
    // of a temporary SigningKey while the archive was signed with the fixture's one.
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        // Keygen allocates the key because the pointer starts out null. The caller then owns it,
        // and the reset below hands that ownership to key_.
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen(ctx.get(), &key);
        key_.reset(key);
    }
    // Gives the public half as base64 of its raw 32 bytes, the form passed to Updates::download
    // and Updates::signatureVerifies. The length goes in as the buffer's capacity and comes back
    // as the bytes written, so the string is built from the returned length.
    std::string publicKey() const {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return base64Encode(std::string(reinterpret_cast<char*>(raw), length));
    }
    // Returns the raw 64-byte signature, not base64: callers encode it themselves before writing a
    // .sig file or verifying.
    std::string sign(std::string_view data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 hashes internally, so the digest argument must be null, and the data has to be
        // signed in one EVP_DigestSign call rather than fed in with updates.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return std::string(reinterpret_cast<char*>(signature), length);
    }

private:
    // The deleter is a function pointer, so it must be given here. A unique_ptr of this type has
    // no default constructor.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// The three values are pasted into the XML unescaped, so callers must pass text without markup
// characters such as & or <.
std::string infoPlist(const std::string& identifier, const std::string& version, const std::string& executable) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)" +
           identifier + R"(</string>
<key>CFBundleShortVersionString</key><string>)" +
           version + R"(</string>
<key>CFBundleExecutable</key><string>)" +
           executable + R"(</string>
</dict></plist>
)";
}

// Writes "<folder>/Ambervale.app" with an information file and an executable.
fs::path makeApp(const fs::path& folder, const std::string& identifier, const std::string& version,
                 const std::string& executable = "Veltrane", const std::string& program = "#!/bin/sh\nexit 0\n") {
    // The bundle name is the same for every identifier and version. Two apps therefore need two
    // different parent folders, or the second would overwrite the first.
    const fs::path app = folder / "Ambervale.app";
    fs::create_directories(app / "Contents" / "MacOS");
    spit(app / "Contents" / "Info.plist", infoPlist(identifier, version, executable));
    spit(app / "Contents" / "MacOS" / executable, program);
    // Set after the write, since the file must exist first. The call replaces the permission bits
    // rather than adding to them.
    fs::permissions(app / "Contents" / "MacOS" / executable, fs::perms(0755));
    return app;
}

// The fake gh: every call appends its arguments, one per line, and a "--" line to calls.log.
// "release view" prints view.json and exits with view.status (0 when missing); "release download"
// copies the files named by its --pattern arguments from assets/ into --dir and exits with
// download.status.
class FakeGh {
public:
    // Lays out fake-gh/bin/gh with assets beside bin. The script finds this folder from its own
    // path ($0) and keeps its state in files there, so a test can change the answers between calls
    // without rewriting the script. Requested assets that do not exist are skipped silently, and
    // any other subcommand exits with 1.
    explicit FakeGh(const TempHome& home) : dir_(home.path() / "fake-gh") {
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "assets");
        const fs::path script = dir_ / "bin" / "gh";
        // The delimiter SH is required: the script itself contains a parenthesis followed by a
        // quote, as in pwd)", which would end a plain raw string early.
        spit(script, R"SH(#!/bin/bash
here="$(cd "$(dirname "$0")/.." && pwd)"
{ for a in "$@"; do printf '%s\n' "$a"; done; echo --; } >>"$here/calls.log"
if [ "$1 $2" = "release view" ]; then
    cat "$here/view.json" 2>/dev/null
    exit "$(cat "$here/view.status" 2>/dev/null || echo 0)"
fi
if [ "$1 $2" = "release download" ]; then
    dir=""; patterns=()
    while [ $# -gt 0 ]; do
        case "$1" in
        --dir) dir="$2"; shift 2 ;;
        --pattern) patterns+=("$2"); shift 2 ;;
        *) shift ;;
        esac
    done
    for p in "${patterns[@]}"; do [ -e "$here/assets/$p" ] && cp "$here/assets/$p" "$dir/"; done
    exit "$(cat "$here/download.status" 2>/dev/null || echo 0)"
fi
exit 1
)SH");
        fs::permissions(script, fs::perms(0755));
    }

    std::string path() const { return (dir_ / "bin" / "gh").string(); }
    fs::path assets() const { return dir_ / "assets"; }
    // Writes the output and the status together, so a failing status from an earlier case cannot
    // linger when the next one leaves the argument at its default of 0. The text need not be JSON;
    // tests also use it for error output.
    void view(const std::string& json, int status = 0) const {
        spit(dir_ / "view.json", json);
        spit(dir_ / "view.status", std::to_string(status));
    }
    // The status stays in force for later downloads until it is written again, which is why the
    // refusals table resets it before each case.
    void downloadStatus(int status) const { spit(dir_ / "download.status", std::to_string(status)); }
    // Each call's arguments joined by spaces.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::error_code ec;
        // The log appears with the first call, so a missing file means that gh was never run and
        // gives an empty list.
        if (!fs::exists(dir_ / "calls.log", ec))
            return out;
        std::string current;
        for (const auto& line : splitLines(slurp(dir_ / "calls.log"))) {
            // The script ends each call with this line, and only then is the joined text stored.
            // With the arguments release, view and --repo the entry is "release view --repo". An
            // argument that was itself "--" or held a line break would be split wrongly, so tests
            // must not pass such values.
            if (line == "--") {
                out.push_back(current);
                current.clear();
            } else {
                current += (current.empty() ? "" : " ") + line;
            }
        }
        return out;
    }

private:
    fs::path dir_;
};

// Zips an app made in a scratch folder into the fake gh's assets as `zipName`, signed over its
// bytes (or over `signedBytes` when given).
void publish(const FakeGh& gh, const TempHome& home, const std::string& zipName, const SigningKey& key,
             const std::string& identifier, const std::string& version,
             std::optional<std::string> signedBytes = std::nullopt) {
    // One scratch folder per zip name keeps the apps of several publish calls in one test apart.
    const fs::path scratch = home.path() / ("build-" + zipName);
    fs::create_directories(scratch);
    makeApp(scratch, identifier, version);
    const fs::path zip = gh.assets() / zipName;
    // The paths travel as positional parameters, with "sh" filling $0, so the shell never parses
    // their characters as code. Changing into the scratch folder first puts Ambervale.app at the
    // root of the archive instead of under a long path.
    auto r = runProcess("/bin/sh",
                        {"-c", "cd \"$1\" && zip -q -r -y \"$2\" Ambervale.app", "sh", scratch.string(), zip.string()});
    // A failed assertion returns from publish only, and the calling test carries on. This form of
    // assertion also requires the function to return void.
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string bytes = slurp(zip);
    // The archive is always the real one; signedBytes changes only what the signature covers. That
    // yields a well-formed signature, by the right key, that belongs to other data. The trailing
    // newline makes the file look like ordinary text output, so the verifier has to cope with it.
    spit(gh.assets() / (zipName + ".sig"), base64Encode(key.sign(signedBytes ? *signedBytes : bytes)) + "\n");
}

// Builds what "release view" prints for the three requested fields. A body of nullopt leaves the
// key out altogether, which is different from an empty body.
std::string viewJson(const std::string& tag, const std::vector<std::string>& assets,
                     std::optional<std::string> body = "Notes") {
    Json j = {{"tagName", tag}, {"assets", Json::array()}};
    if (body)
        j["body"] = *body;
    for (const auto& name : assets)
        j["assets"].push_back({{"name", name}, {"size", 1}});
    return j.dump();
}

// The order of the members matters: gh builds its folder inside home, so home has to be declared
// first. Each test gets a new fixture, and with it an empty call log and a new key.
class UpdatesWithFakeGh : public ::testing::Test {
protected:
    TempHome home;
    FakeGh gh{home};
    SigningKey key;
};

TEST_F(UpdatesWithFakeGh, LatestReadsTheNewestReleaseWithTheDocumentedArguments) {
    // The text file comes first on purpose: the release's archive has to be picked by its kind,
    // not by its position.
    gh.view(viewJson("v2.0", {"notes.txt", "Ambervale-2.0.zip", "Ambervale-2.0.zip.sig"}));
    auto release = Updates::latest(gh.path());
    ASSERT_TRUE(release.ok()) << release.error().message;
    EXPECT_EQ(*release, (Updates::Release{"2.0", "v2.0", "Notes", "Ambervale-2.0.zip"}));
    // Compares the whole command line, so an added, dropped or reordered argument fails here, as
    // does a second call to gh.
    EXPECT_EQ(gh.calls(), std::vector<std::string>{"release view --repo Orvik/veltrane --json tagName,body,assets"});
}

TEST_F(UpdatesWithFakeGh, LatestTable) {
    struct Case {
        const char* name;
        std::string output;
        int status;
        std::string version; // expected version, or empty for a failure
        std::string error;   // expected failure text
    };
    // Only one leading v is dropped, so "vv2" becomes "v2". The signature must belong to the first
    // zip: with a.zip, b.zip and b.zip.sig listed, a.zip is chosen, has no a.zip.sig, and the
    // release is refused although b.zip is signed. Output that cannot be used is quoted after "gh:
    // " even when the exit status is 0, with surrounding white space trimmed.
    const Case cases[] = {
        {"plain tag", viewJson("2.0", {"a.zip", "a.zip.sig"}), 0, "2.0", ""},
        {"one v removed", viewJson("vv2", {"a.zip", "a.zip.sig"}), 0, "v2", ""},
        {"signature listed first", viewJson("v3", {"a.zip.sig", "a.zip"}), 0, "3", ""},
        {"only the first zip counts", viewJson("v3", {"a.zip", "b.zip", "b.zip.sig"}), 0, "",
         "The release has no signed app zip."},
        {"no assets", R"({"tagName":"v3"})", 0, "", "The release has no signed app zip."},
        {"exit 1", "  HTTP 404: Not Found\n", 1, "", "gh: HTTP 404: Not Found"},
        {"not JSON", "error: something\n", 0, "", "gh: error: something"},
        {"no tag", R"({"body":"x"})", 0, "", R"(gh: {"body":"x"})"},
        {"tag of another type", R"({"tagName":2})", 0, "", R"(gh: {"tagName":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gh.view(c.output, c.status);
        auto release = Updates::latest(gh.path());
        // An empty version marks a case that must fail, and the error text is compared only then.
        if (c.version.empty()) {
            ASSERT_FALSE(release.ok());
            EXPECT_EQ(release.error().message, c.error);
        } else {
            ASSERT_TRUE(release.ok()) << release.error().message;
            EXPECT_EQ(release->version, c.version);
        }
    }
    // A release without a body is still usable; its notes are simply empty.
    gh.view(viewJson("v1", {"a.zip", "a.zip.sig"}, std::nullopt));
    EXPECT_EQ(Updates::latest(gh.path())->notes, "");
}

// A missing gh is reported with the same text by both operations, before anything is started. The
// fake exists in this fixture, so a call made to it would show up in the log.
TEST_F(UpdatesWithFakeGh, WithoutGhNothingRuns) {
    const std::string text = "The GitHub CLI (gh) is needed for updates: install it and run gh auth login.";
    EXPECT_EQ(Updates::latest(std::nullopt).error().message, text);
    EXPECT_EQ(Updates::download({"1", "v1", "", "a.zip"}, key.publicKey(), {}, std::nullopt).error().message, text);
    EXPECT_TRUE(gh.calls().empty());
}

TEST_F(UpdatesWithFakeGh, DownloadVerifiesUnpacksAndChecksTheApp) {
    // The version inside the app has to equal the release's version without the v, here "2.0" for
    // the tag v2.0.
    publish(gh, home, "Ambervale-2.0.zip", key, Updates::builtInIdentifier, "2.0");
    const Updates::Release release{"2.0", "v2.0", "", "Ambervale-2.0.zip"};
    auto app = Updates::download(release, key.publicKey(), {}, gh.path());
    ASSERT_TRUE(app.ok()) << app.error().message;
    EXPECT_EQ(app->filename(), "Ambervale.app");
    EXPECT_TRUE(fs::exists(*app / "Contents" / "MacOS" / "Veltrane"));
    // A private folder of our own in the temporary folder.
    const fs::path folder = app->parent_path();
    EXPECT_EQ(folder.parent_path(), home.paths().tempDir);
    EXPECT_TRUE(startsWith(folder.filename().string(), "VeltraneUpdate-"));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder would not pass as the
    // folder. The mask 07777 includes the set-id and sticky bits, so the mode must be exactly
    // 0700.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The folder in the expected arguments is taken from the returned path, which ties the two
    // together: gh must have downloaded into the same folder the app was unpacked in. Archive and
    // signature are fetched by one call.
    EXPECT_EQ(gh.calls(),
              std::vector<std::string>{"release download v2.0 --repo Orvik/veltrane --dir " + folder.string() +
                                       " --pattern Ambervale-2.0.zip --pattern Ambervale-2.0.zip.sig"});
}

TEST_F(UpdatesWithFakeGh, DownloadRefusalsTable) {
    const std::string badSignature = "The download's signature does not match. Not installed.";
    struct Case {
        const char* name;
        // Runs inside the loop rather than when the table is built, because it writes files under
        // the case's own zip name. The lambdas capture the fixture by reference.
        std::function<void(const std::string& zip)> prepare;
        std::string publicKey;
        std::string error; // the whole text, or a prefix ending in "…"
    };
    // Signature problems of every kind tried here give one and the same text, whether the archive,
    // the signature or the key is at fault. The two identifier and version cases are correctly
    // signed, so they get past the signature and are stopped by the check of the unpacked app. The
    // last case publishes nothing and the fake prints nothing, so its message is the bare "gh: ".
    const Case cases[] = {
        {"flipped byte",
         [&](const std::string& zip) {
             publish(gh, home, zip, key, Updates::builtInIdentifier, "2.0");
             std::string bytes = slurp(gh.assets() / zip);
             // One changed bit in the middle of the archive is enough; the signature file still
             // covers the bytes from before.
             bytes[bytes.size() / 2] ^= 0x01;
             spit(gh.assets() / zip, bytes);
         },
         key.publicKey(), badSignature},
        {"signed over the unpacked app",
         [&](const std::string& zip) {
             publish(gh, home, zip, key, Updates::builtInIdentifier, "2.0",
                     infoPlist(Updates::builtInIdentifier, "2.0", "Veltrane"));
         },
         key.publicKey(), badSignature},
        {"31-byte key", [&](const std::string& zip) { publish(gh, home, zip, key, Updates::builtInIdentifier, "2.0"); },
         base64Encode(std::string(31, 'k')), badSignature},
        {"the placeholder key",
         [&](const std::string& zip) { publish(gh, home, zip, key, Updates::builtInIdentifier, "2.0"); },
         ReleaseKey::publicKey, badSignature},
        {"another key", [&](const std::string& zip) { publish(gh, home, zip, key, Updates::builtInIdentifier, "2.0"); },
         SigningKey().publicKey(), badSignature},
        {"signature not base64",
         [&](const std::string& zip) {
             publish(gh, home, zip, key, Updates::builtInIdentifier, "2.0");
             spit(gh.assets() / (zip + ".sig"), "not base64!\n");
         },
         key.publicKey(), badSignature},
        {"another identifier", [&](const std::string& zip) { publish(gh, home, zip, key, "com.example.other", "2.0"); },
         key.publicKey(), "The update is not a Ambervale 2.0 app."},
        {"another version",
         [&](const std::string& zip) { publish(gh, home, zip, key, Updates::builtInIdentifier, "1.9"); },
         key.publicKey(), "The update is not a Ambervale 2.0 app."},
        {"a signed file that is no zip",
         [&](const std::string& zip) {
             // The signature is valid for this text, so the refusal has to come from the unzip
             // step that follows verification.
             spit(gh.assets() / zip, "plain text, not an archive");
             spit(gh.assets() / (zip + ".sig"), base64Encode(key.sign("plain text, not an archive")));
         },
         key.publicKey(), "Could not unzip the update: …"},
        {"download fails", [&](const std::string&) { spit(home.path() / "fake-gh" / "download.status", "1"); },
         key.publicKey(), "gh: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case (case1.zip, case2.zip and so on) keeps the assets and scratch
        // folders of earlier cases from influencing later ones.
        const std::string zip = "case" + std::to_string(++n) + ".zip";
        gh.downloadStatus(0);
        c.prepare(zip);
        auto app = Updates::download({"2.0", "v2.0", "", zip}, c.publicKey, {}, gh.path());
        ASSERT_FALSE(app.ok());
        // The ellipsis takes three bytes in UTF-8, hence the 3 removed below. What unzip itself
        // prints after the colon is left unchecked.
        if (endsWith(c.error, "…"))
            EXPECT_TRUE(startsWith(app.error().message, c.error.substr(0, c.error.size() - 3))) << app.error().message;
        else
            EXPECT_EQ(app.error().message, c.error);
    }
}

// White space around the base64 text is ignored on both sides, including a carriage return before
// the newline.
TEST_F(UpdatesWithFakeGh, ASignatureEndingInANewlineVerifies) {
    const std::string data = "archive bytes";
    const std::string signature = base64Encode(key.sign(data));
    EXPECT_TRUE(Updates::signatureVerifies(data, signature + "\n", key.publicKey()));
    EXPECT_TRUE(Updates::signatureVerifies(data, "  " + signature + "\r\n", key.publicKey()));
    EXPECT_FALSE(Updates::signatureVerifies(data, signature, base64Encode(std::string(32, '\0'))));
}

TEST(UpdatesWithDebianGh, SignedOutGivesGhsOwnMessage) {
    TempHome home; // no gh configuration in this home: gh is signed out
    if (!isExecutableFile("/usr/bin/gh"))
        GTEST_SKIP() << "Debian's gh is not installed";
    // Setting the variable to an empty string is only the first step; the unset that follows makes
    // gh see no token at all.
    ScopedVariable noToken("GH_TOKEN", "");
    ::unsetenv("GH_TOKEN");
    // gh looks for its stored login below XDG_CONFIG_HOME or the home folder, so both must point
    // into the temporary home. Otherwise the login of whoever runs the tests would be found.
    ScopedVariable homeVar("HOME", home.path().string());
    ScopedVariable config("XDG_CONFIG_HOME", (home.path() / ".config").string());
    auto release = Updates::latest(std::string("/usr/bin/gh"));
    ASSERT_FALSE(release.ok());
    EXPECT_EQ(release.error().code, Updates::Failure::ghCode);
    EXPECT_TRUE(startsWith(release.error().message, "gh: ")) << release.error().message;
    // gh's own sentence follows: it asks for "gh auth login" at a terminal and for GH_TOKEN under CI.
    EXPECT_GT(release.error().message.size(), std::string("gh: ").size() + 10) << release.error().message;
}

// The fake's folder stands before /usr/bin, so even where a real gh is installed there, the first
// match on PATH has to win.
TEST(UpdatesGhPath, OwnSearchPathFirst) {
    TempHome home;
    FakeGh gh(home);
    ScopedVariable path("PATH", fs::path(gh.path()).parent_path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(Updates::ghPath(), gh.path());
}

} // namespace
} // namespace ambervale::updates
