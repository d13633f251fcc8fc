#pragma once
// Finding, verifying and installing a release of the application through the GitHub CLI. No state:
// every operation is synchronous and may block while gh, unzip or the launcher run, so callers run
// them off the GUI thread. Child processes go through run() (core/common/Process.h) with a time limit.

#include "core/common/Result.h"
#include "platform/DetachedLauncher.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ambervale::updates {

namespace Updates {

// The release repository, passed to gh after "--repo".
inline constexpr const char* repository = "Orvik/veltrane";
// The application's own bundle identifier, used when the running bundle names none.
inline constexpr const char* builtInIdentifier = "com.ambervale.veltrane";

struct Release {
    std::string version; // the tag without one leading "v"
    std::string tag;     // as the repository names it
    std::string notes;   // the release's body, empty when it has none
    std::string zipName; // the application archive among the assets
    bool operator==(const Release&) const = default;
};

// Update failures; Error::code is the case name.
namespace Failure {
inline constexpr const char* ghCode = "gh";
inline constexpr const char* badBundleCode = "badBundle";
inline constexpr const char* noGHCode = "noGH";
inline constexpr const char* noAssetCode = "noAsset";
inline constexpr const char* badSignatureCode = "badSignature";

// "gh: " and gh's own text, trimmed.
Error gh(std::string_view text);
Error badBundle(std::string text);
Error noGH();
Error noAsset();
Error badSignature();
} // namespace Failure

// "Ambervale can update itself only when it runs from its application bundle."
extern const char* const notInBundleText;

// gh: this process's PATH, /usr/bin/gh, /usr/local/bin/gh, /opt/homebrew/bin/gh, then the login shell.
std::optional<std::string> ghPath();

// The newest release of the repository, asked of `gh` (ghPath() by default; none gives noGH).
Result<Release> latest();
Result<Release> latest(const std::optional<std::string>& gh);

// Whether `a` is newer than `b`: dotted pieces compared by their leading digits ("1.10" > "1.9",
// "1.2" = "1.2.0"); when the numbers are equal, a version with a "-" suffix ("2.0-beta") is older
// than one without.
bool isNewer(std::string_view a, std::string_view than);

// What the unpacked application must be.
struct Expected {
    std::string identifier = builtInIdentifier; // CFBundleIdentifier
};

// Downloads the release's archive and signature into a new private folder (mkdtemp, 0700) in the
// temporary folder, checks the Ed25519 signature of the archive's bytes against `publicKey` (base64
// of the raw 32-byte key), unpacks it, and checks that it holds "Ambervale.app" of our identifier
// and the release's version. Returns the unpacked application's path; its folder stays for the
// installer.
Result<std::filesystem::path> download(const Release& release, std::string_view publicKey,
                                       const Expected& expected = {});
Result<std::filesystem::path> download(const Release& release, std::string_view publicKey, const Expected& expected,
                                       const std::optional<std::string>& gh);

// Checks an Ed25519 signature (base64 text, white space around it ignored) of `data` against a
// base64 public key. Any malformed part counts as not verifying.
bool signatureVerifies(std::string_view data, std::string_view signatureText, std::string_view publicKey);

// Refuses an `oldApp` that is no ".app" folder holding our identifier, or that this user cannot
// replace; nothing is changed then.
Result<void> checkReplaceable(const std::filesystem::path& oldApp, const Expected& expected = {});

struct InstallJob {
    std::string label;            // builtInIdentifier + ".install." + 8 upper-case hex digits
    std::filesystem::path script; // beside the new application, in its private folder
};

// The installer script (bash): waits for `pid` to end (about 20 s at most), swaps `newApp` in for
// `oldApp` through a staging copy beside it, relaunches the application through `launcher` unless
// it already runs, and logs to `logFile`.
std::string installerScript(const std::filesystem::path& newApp, const std::filesystem::path& oldApp, pid_t pid,
                            const std::filesystem::path& logFile, const std::string& label,
                            const platform::DetachedLauncher& launcher);

// Writes the script beside `newApp` and hands it to `launcher` as `/bin/bash <script>`; returns at
// once. Fails with "Could not start the installer: " and the launcher's output.
Result<InstallJob> installAndRelaunch(const std::filesystem::path& newApp, const std::filesystem::path& oldApp,
                                      pid_t pid, platform::DetachedLauncher& launcher, const Expected& expected = {});

} // namespace Updates

} // namespace ambervale::updates
