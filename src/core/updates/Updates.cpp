/*
 * Updates the application from a GitHub release: the gh tool finds and fetches it, and a shell
 * script swaps the bundles and starts the application again. The Release from latest gives
 * download its tag, zip name and expected version, and download returns an unpacked bundle only
 * after signature, identifier and version have passed. installAndRelaunch takes that path and
 * hands the script to a detached launcher, because the swap waits for the running process to end.
 * Whether a release is worth installing is a separate question for isNewer, which latest does not
 * ask.
 */
#include "core/updates/Updates.h"

#include "core/common/Base64.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "platform/InfoPlist.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::updates::Updates {

namespace {

// gh asks a server; a stalled network must not keep a check open for ever, a large download may take
// a while.
constexpr std::chrono::seconds viewLimit{120};
constexpr std::chrono::seconds downloadLimit{1800};
constexpr std::chrono::seconds unzipLimit{600};

constexpr const char* appName = "Ambervale.app";

// The variables a relaunched GUI program needs to find the user's display and session bus.
constexpr const char* displayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                            "XDG_RUNTIME_DIR"};

std::string upperHex8() {
    std::string id = makeUpperUUID();
    return id.substr(0, 8);
}

// A new folder of our own, 0700, in the temporary folder.
Result<fs::path> privateFolder(const std::string& prefix) {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // and holds the real path afterwards.
    std::string pattern = (paths().tempDir / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return systemError("Could not create", pattern, errno);
    return fs::path(pattern);
}

// The leading decimal digits of a piece ("10-beta" gives 10, "x" gives 0).
unsigned long long leadingNumber(std::string_view piece) {
    unsigned long long value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            break;
        // Digits past the first value above 10^12 are ignored, so a long run cannot wrap around:
        // the largest result is 10,000,000,000,009.
        value = value > 1'000'000'000'000ULL ? value : value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

} // namespace

namespace Failure {
Error gh(std::string_view text) {
    return Error("gh: " + trimWhitespace(text), ghCode);
}
Error badBundle(std::string text) {
    return Error(std::move(text), badBundleCode);
}
Error noGH() {
    return Error("The GitHub CLI (gh) is needed for updates: install it and run gh auth login.", noGHCode);
}
Error noAsset() {
    return Error("The release has no signed app zip.", noAssetCode);
}
Error badSignature() {
    return Error("The download's signature does not match. Not installed.", badSignatureCode);
}
} // namespace Failure

const char* const notInBundleText = "Ambervale can update itself only when it runs from its application bundle.";

std::optional<std::string> ghPath() {
    return findCommand("gh", {"/usr/bin/gh", "/usr/local/bin/gh", "/opt/homebrew/bin/gh"});
}

Result<Release> latest() {
    return latest(ghPath());
}

Result<Release> latest(const std::optional<std::string>& gh) {
    if (!gh)
        return Failure::noGH();
    auto r = run(*gh, {"release", "view", "--repo", repository, "--json", "tagName,body,assets"}, viewLimit);
    if (r.status != 0)
        return Failure::gh(r.output);
    const auto parsed = parseJson(r.output);
    if (!parsed || !parsed->is_object() || !member<Json>(*parsed, "tagName") ||
        !member<Json>(*parsed, "tagName")->is_string())
        return Failure::gh(r.output);
    const Json& json = *parsed;

    std::vector<std::string> names;
    if (auto assets = json.find("assets"); assets != json.end() && assets->is_array())
        for (const auto& asset : *assets)
            if (asset.is_object())
                if (auto name = asset.find("name"); name != asset.end() && name->is_string())
                    names.push_back(name->get<std::string>());
    std::optional<std::string> zip;
    // The first zip listed is the only candidate. With "a.zip", "b.zip" and "b.zip.sig" the result
    // is noAsset, since "a.zip" has no signature beside it.
    for (const auto& name : names)
        if (endsWith(name, ".zip")) {
            zip = name;
            break;
        }
    if (!zip || std::find(names.begin(), names.end(), *zip + ".sig") == names.end())
        return Failure::noAsset();

    Release release;
    release.tag = json["tagName"].get<std::string>();
    // The tag "v2.1" gives version "2.1". Both are kept: gh finds the release by its tag, while
    // download compares the version with the one in the bundle.
    release.version = startsWith(release.tag, "v") ? release.tag.substr(1) : release.tag;
    if (auto body = json.find("body"); body != json.end() && body->is_string())
        release.notes = body->get<std::string>();
    release.zipName = *zip;
    return release;
}

bool isNewer(std::string_view a, std::string_view than) {
    // Empty pieces are dropped, so "1..2" reads like "1.2" and an empty version has no pieces at
    // all.
    auto pieces = [](std::string_view v) {
        std::vector<std::string_view> out;
        std::size_t start = 0;
        while (start <= v.size()) {
            std::size_t dot = v.find('.', start);
            if (dot == std::string_view::npos)
                dot = v.size();
            if (dot > start)
                out.push_back(v.substr(start, dot - start));
            start = dot + 1;
        }
        return out;
    };
    const auto pa = pieces(a), pb = pieces(than);
    // Pieces compare as numbers and missing ones count as 0: "1.10" is newer than "1.9", while "2"
    // and "2.0" are equal.
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const auto na = i < pa.size() ? leadingNumber(pa[i]) : 0;
        const auto nb = i < pb.size() ? leadingNumber(pb[i]) : 0;
        if (na != nb)
            return na > nb;
    }
    // Equal numbers: a pre-release ("2.0-beta") comes before the release it leads to.
    const bool suffixA = a.find('-') != std::string_view::npos;
    const bool suffixB = than.find('-') != std::string_view::npos;
    // With equal numbers, two releases or two pre-releases are never newer than each other, so
    // "2.0-beta" does not replace "2.0-alpha".
    return !suffixA && suffixB;
}

bool signatureVerifies(std::string_view data, std::string_view signatureText, std::string_view publicKey) {
    const auto signature = base64Decode(trimWhitespace(signatureText));
    const auto key = base64Decode(publicKey);
    // A raw Ed25519 signature has 64 bytes and a public key 32. Text that does not decode to these
    // sizes, such as a placeholder key, is refused before OpenSSL sees it.
    if (!signature || signature->size() != 64 || !key || key->size() != 32)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL rejects a
    // digest given for it.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 is verified in one call over the whole data, not in chunks. Only 1 means a match; 0
    // and negative values both count as a failure.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

Result<fs::path> download(const Release& release, std::string_view publicKey, const Expected& expected) {
    return download(release, publicKey, expected, ghPath());
}

Result<fs::path> download(const Release& release, std::string_view publicKey, const Expected& expected,
                          const std::optional<std::string>& gh) {
    if (!gh)
        return Failure::noGH();
    auto folder = privateFolder("VeltraneUpdate-");
    if (!folder)
        return folder.error();
    // Joining an absolute name would discard the folder, so neither path is used until the name
    // has passed the check below.
    const fs::path zip = *folder / release.zipName;
    const fs::path sig = *folder / (release.zipName + ".sig");
    // Asset names come from the release: they must name a file in the folder, nothing else.
    if (release.zipName.empty() || release.zipName.find('/') != std::string::npos || release.zipName == "." ||
        release.zipName == "..")
        return Failure::noAsset();

    auto r = run(*gh,
                 {"release", "download", release.tag, "--repo", repository, "--dir", folder->string(), "--pattern",
                  release.zipName, "--pattern", release.zipName + ".sig"},
                 downloadLimit);
    if (r.status != 0)
        return Failure::gh(r.output);

    auto signatureText = readFile(sig);
    if (!signatureText)
        return signatureText.error();
    // The signature is checked before unzip runs, so an archive that fails is never unpacked. An
    // archive that cannot be read is reported as a bad signature too.
    auto archive = readFile(zip);
    if (!archive || !signatureVerifies(*archive, *signatureText, publicKey))
        return Failure::badSignature();

    auto unzip = run("/usr/bin/unzip", {"-q", zip.string(), "-d", folder->string()}, unzipLimit);
    if (unzip.status != 0)
        return Failure::badBundle("Could not unzip the update: " + trimWhitespace(unzip.output));

    const fs::path app = *folder / appName;
    const auto identifier = platform::bundleString(app, "CFBundleIdentifier");
    const auto version = platform::bundleString(app, "CFBundleShortVersionString");
    // A valid signature does not say which version was signed, so the bundle must also match the
    // release. The comparison is exact: for the tag "v2.1" a bundle with "2.1.0" is refused.
    if (!identifier || *identifier != expected.identifier || !version || *version != release.version)
        return Failure::badBundle("The update is not a Ambervale " + release.version + " app.");
    return app;
}

Result<void> checkReplaceable(const fs::path& oldApp, const Expected& expected) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a bundle is refused: renaming it would
    // move the link and not the bundle. A missing identifier compares unequal and is refused as
    // well.
    if (oldApp.extension() != ".app" || ::lstat(oldApp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        platform::bundleString(oldApp, "CFBundleIdentifier") != expected.identifier)
        return Failure::badBundle(notInBundleText);
    // The swap renames the bundle inside its folder and puts a copy beside it.
    const fs::path parent = oldApp.parent_path();
    struct stat parentStat {};
    // In a sticky folder such as /tmp, write access is not enough to rename another user's entry,
    // so there the bundle must belong to this user.
    const bool sticky = ::stat(parent.c_str(), &parentStat) == 0 && (parentStat.st_mode & S_ISVTX) != 0;
    if (::access(parent.c_str(), W_OK | X_OK) != 0 || (sticky && st.st_uid != ::geteuid()))
        return Failure::badBundle("Ambervale can't replace " + oldApp.string() +
                                  ": its folder is not writable for this user.");
    return {};
}

std::string installerScript(const fs::path& newApp, const fs::path& oldApp, pid_t pid, const fs::path& logFile,
                            const std::string& label, const platform::DetachedLauncher& launcher) {
    // These strings carry their own shell quotes, so the script text closes its double quotes
    // before inserting one.
    const std::string N = quotedForShell(newApp.string());
    const std::string O = quotedForShell(oldApp.string());
    const std::string OOld = quotedForShell(oldApp.string() + ".old");
    // The label keeps this copy apart from those of other runs, and lying beside the old bundle
    // makes the final move a plain rename.
    const std::string ONew = quotedForShell(oldApp.string() + ".new-" + label);
    const std::string L = quotedForShell(logFile.string());
    const std::string P = std::to_string(pid);
    // Read from the old bundle before the swap but started from the new one, so the relaunch
    // depends on both using the same executable name.
    const std::string exeName = platform::bundleString(oldApp, "CFBundleExecutable").value_or("Veltrane");
    const std::string name = quotedForShell(exeName);
    const fs::path executable = oldApp / "Contents" / "MacOS" / exeName;

    Environment variables;
    for (const char* variable : displayVariables)
        if (const char* value = std::getenv(variable); value && *value)
            variables[variable] = value;

    std::string s;
    s += "#!/bin/bash\n";
    s += "mkdir -p \"$(dirname " + L + ")\"\n";
    // From here all output goes to the log. The folder has to be made first, or the redirection
    // would fail.
    s += "exec >>" + L + " 2>&1\n";
    // No Claude setting may reach the relaunched application.
    s += "for v in $(compgen -e); do\n";
    s += "    case \"$v\" in VELTRANE_*) ;; CLAUDE* | ANTHROPIC_* | GH_CONFIG_DIR) unset \"$v\" ;; esac\n";
    s += "done\n";
    s += "echo \"$(date '+%F %T') installing \"" + N + "\" over \"" + O + "\n";
    // Waits at most 100 times 0.2 seconds, about 20 seconds, for the old process to end, then goes
    // on regardless. Signal 0 only tests whether the process exists.
    s += "for i in $(seq 1 100); do\n";
    s += "    kill -0 " + P + " 2>/dev/null || break\n";
    s += "    sleep 0.2\n";
    s += "done\n";
    // A leftover ".old" has to go first, because mv -T cannot replace a folder that is not empty.
    s += "[ -e " + OOld + " ] && rm -rf -- " + OOld + "\n";
    s += "rm -rf -- " + ONew + "\n";
    // The new bundle is copied beside the old one first, so the swap is two renames in one folder:
    // a copy that stops half-way (a full disk, another file system) leaves the old bundle untouched.
    s += "if cp -a -- " + N + " " + ONew + " && mv -T -- " + O + " " + OOld + "; then\n";
    // With -T the target is the exact name; without it, an existing folder there would receive the
    // new bundle inside itself.
    s += "    if mv -T -- " + ONew + " " + O + "; then\n";
    s += "        rm -rf -- " + OOld + "\n";
    s += "    else\n";
    s += "        echo \"swap failed, restoring\"\n";
    s += "        [ -d " + O + " ] || mv -T -- " + OOld + " " + O + "\n";
    s += "    fi\n";
    s += "else\n";
    s += "    echo \"swap failed, restoring\"\n";
    // Also reached when the copy failed. The old bundle is then still in place, the first test
    // succeeds and nothing is moved.
    s += "    [ -d " + O + " ] || { [ -d " + OOld + " ] && mv -T -- " + OOld + " " + O + "; }\n";
    s += "fi\n";
    // Clears a partial copy; after a successful swap the name no longer exists and -f keeps rm
    // quiet.
    s += "rm -rf -- " + ONew + "\n";
    // Only this user's copies count, and never the process that is being replaced.
    s += "running() { pgrep -x -u \"$(id -u)\" " + name + " | grep -vx " + P + "; }\n";
    // Tries up to six times, 3 seconds apart, and stops once a copy is running. This happens after
    // a failed swap too, so the restored old bundle is started again.
    s += "for attempt in 1 2 3 4 5 6; do\n";
    s += "    running >/dev/null && break\n";
    s += "    " + launcher.shellCommand(label + "-run$attempt", {executable.string()}, variables) + "\n";
    s += "    sleep 3\n";
    s += "done\n";
    // Joins the process ids into one line, such as "123 124"; an empty result is logged as "no".
    s += "pids=\"$(running | tr '\\n' ' ' | sed 's/ $//')\"\n";
    s += "echo \"$(date '+%F %T') done, running: ${pids:-no}\"\n";
    return s;
}

Result<InstallJob> installAndRelaunch(const fs::path& newApp, const fs::path& oldApp, pid_t pid,
                                      platform::DetachedLauncher& launcher, const Expected& expected) {
    // Checked before anything is written, so a refused bundle leaves no script behind.
    if (auto ok = checkReplaceable(oldApp, expected); !ok)
        return ok.error();
    InstallJob job;
    job.label = std::string(builtInIdentifier) + ".install." + upperHex8();
    job.script = newApp.parent_path() / (job.label + ".sh");
    const fs::path log = paths().logsDir() / "update.log";
    const std::string text = installerScript(newApp, oldApp, pid, log, job.label, launcher);
    // Mode 0600 is enough because bash gets the script as an argument and only reads it.
    if (auto written = writeFileAtomic(job.script, text, {.forceMode = 0600}); !written)
        return written.error();
    // Success means only that the script was started. The caller still has to end the process
    // `pid`, and the outcome of the swap appears only in the log.
    if (auto started = launcher.start(job.label, {"/bin/bash", job.script.string()}, {}); !started)
        return Failure::badBundle("Could not start the installer: " + started.error().message);
    return job;
}

} // namespace ambervale::updates::Updates
