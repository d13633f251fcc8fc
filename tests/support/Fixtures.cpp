/*
 * Lays out on disk what tests need of a Claude Code account and a Claude desktop bundle, then runs
 * the bundle's stub executable as a real process. The account methods each write files under one
 * config folder and return the account, so calls can be chained. A bundle has to be created before
 * it is started; the running stub then appends JSON lines, which are read back from the bundle's
 * log files. A process started here belongs to the caller, who ends it with killAndReap.
 */
#include "support/Fixtures.h"

#include "core/common/BigEndian.h"
#include "support/RealProcesses.h"
#include "support/TempHome.h"

#include <csignal>
#include <png.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::testing {

namespace {

// What a session of `pid` writes as "procStart": its start ticks, or a stand-in for a pid that does not run.
std::string procStartOf(std::int64_t pid) {
    // The range is checked before the cast, since a wider value cut to 32 bits could name some
    // other process that does run.
    auto ticks =
        pid > 0 && pid <= INT32_MAX ? realProcesses().startTicks(static_cast<std::int32_t>(pid)) : std::nullopt;
    return ticks ? std::to_string(*ticks) : "1";
}

} // namespace

ClaudeCodeAccount::ClaudeCodeAccount(fs::path configDir) : dir_(std::move(configDir)) {
    fs::create_directories(sessionsDir());
}

// Keys in `extra` are kept beside the sign-in, but an "oauthAccount" among them is replaced.
ClaudeCodeAccount& ClaudeCodeAccount::signedIn(const std::string& email, const std::string& organization, Json extra) {
    Json file = std::move(extra);
    file["oauthAccount"] = {{"emailAddress", email},
                            {"organizationName", organization},
                            {"accountUuid", "00000000-0000-4000-8000-000000000001"}};
    return accountFile(file);
}

ClaudeCodeAccount& ClaudeCodeAccount::accountFile(const Json& contents, fs::path where) {
    if (where.empty())
        where = dir_ / ".claude.json";
    fs::create_directories(where.parent_path());
    spit(where, contents.dump(2));
    return *this;
}

ClaudeCodeAccount& ClaudeCodeAccount::settings(const Json& contents) {
    spit(dir_ / "settings.json", contents.dump(2));
    return *this;
}

ClaudeCodeAccount& ClaudeCodeAccount::session(pid_t pid, const std::string& name, Json overrides) {
    // Adding the pid to a twelve-digit number keeps the last UUID group at twelve digits: pid 4321
    // gives 100000004321.
    Json entry = {{"pid", pid},
                  {"sessionId", "11111111-1111-4111-8111-" + std::to_string(100000000000LL + pid)},
                  {"cwd", "/tmp"},
                  {"startedAt", 1800000000000LL},
                  {"kind", "interactive"},
                  {"entrypoint", "cli"},
                  {"name", name},
                  {"status", "idle"},
                  {"version", "2.1.354"},
                  {"peerProtocol", 1},
                  {"messagingSocketPath", "/tmp/cc-socks/" + std::to_string(pid) + ".sock"},
                  {"procStart", procStartOf(pid)},
                  {"pidDomain", "linux:test"}};
    // A null override removes the key, so a test can write a record that lacks a field; other
    // values replace the default whole or add a new key.
    for (auto& [k, v] : overrides.items()) {
        if (v.is_null())
            entry.erase(k);
        else
            entry[k] = v;
    }
    // The file is named after the `pid` argument even when the overrides change or remove "pid"
    // inside it.
    spit(sessionsDir() / (std::to_string(pid) + ".json"), entry.dump());
    return *this;
}

ClaudeCodeAccount& ClaudeCodeAccount::transcript(const std::string& project, const std::string& sessionId,
                                                 const std::vector<Json>& lines) {
    fs::path folder = dir_ / "projects" / project;
    fs::create_directories(folder);
    std::string text;
    for (const auto& l : lines)
        text += l.dump() + "\n";
    spit(folder / (sessionId + ".jsonl"), text);
    return *this;
}

ClaudeAppBundle ClaudeAppBundle::create(const fs::path& folder, const std::string& version,
                                        const std::string& bundleName) {
    ClaudeAppBundle b;
    b.path_ = folder / bundleName;
    fs::create_directories(b.path_ / "Contents" / "MacOS");
    fs::create_directories(b.path_ / "Contents" / "Resources");
    // The version is put in twice as it stands, without escaping, so it must be plain XML text.
    std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Claude</string>
	<key>CFBundleIconFile</key>
	<string>electron.icns</string>
	<key>CFBundleIdentifier</key>
	<string>com.anthropic.claudefordesktop</string>
	<key>CFBundleName</key>
	<string>Claude</string>
	<key>CFBundleShortVersionString</key>
	<string>)" + version +
                        R"(</string>
	<key>CFBundleVersion</key>
	<string>)" + version +
                        R"(</string>
</dict>
</plist>
)";
    spit(b.infoPlist(), plist);
    spit(b.icon(), makeICNS(makePNG(128, 128, 217, 119, 87)));
    // This has to be a copy, not a symbolic link: the stub finds its log folder from its resolved
    // path, and a link would lead it out of this bundle.
    fs::copy_file(AMBERVALE_CLAUDE_APP_STUB, b.executable(), fs::copy_options::overwrite_existing);
    fs::permissions(b.executable(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    return b;
}

namespace {

// A file that does not exist yet gives an empty list. Blank lines are skipped, and a line that
// does not parse becomes a discarded value instead of throwing, so it still counts as an entry.
std::vector<Json> jsonLines(const fs::path& file) {
    std::vector<Json> out;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return out;
    std::string text = slurp(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty())
            out.push_back(Json::parse(line, nullptr, false));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return out;
}

} // namespace

std::vector<Json> ClaudeAppBundle::launches() const {
    return jsonLines(launchLog());
}

std::vector<Json> ClaudeAppBundle::terminations() const {
    return jsonLines(signalLog());
}

// Returns as soon as the fork is done, perhaps before the stub has logged its launch, so callers
// must wait for that line. The result is -1 when the fork failed. The kernel ties the death signal
// to the thread that forked, so the stub is killed when that thread ends.
pid_t ClaudeAppBundle::start(const std::vector<std::string>& args, OnTerm onTerm) const {
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no signal; the changed parent pid
        // reveals this, and the child leaves.
        if (::getppid() != parent)
            ::_exit(127);
        if (onTerm == OnTerm::ignore)
            ::setenv("AMBERVALE_STUB_IGNORE_TERM", "1", 1);
        else
            ::unsetenv("AMBERVALE_STUB_IGNORE_TERM");
        // All strings are in place before their pointers are taken, because growing the vector
        // later could move them.
        std::vector<std::string> storage{executable().string()};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Zero or a negative pid would make kill signal a whole group or more, so a failed start is
// ignored here. SIGKILL also ends a stub told to ignore SIGTERM, and waiting removes the zombie,
// which would otherwise still hold the pid.
void killAndReap(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
}

std::string makePNG(int width, int height, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Four bytes a pixel, so a width of 128 takes 512 bytes; the image is one colour, so this row
    // serves for every line.
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        row[x * 4 + 0] = r;
        row[x * 4 + 1] = g;
        row[x * 4 + 2] = b;
        row[x * 4 + 3] = a;
    }
    for (int y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Both lengths count their own eight-byte header: a PNG of 100 bytes gives an entry length of 108
// and a file length of 116.
std::string makeICNS(const std::string& png, const std::string& type) {
    std::string entry = type.substr(0, 4) + bigEndian32(static_cast<uint32_t>(png.size() + 8)) + png;
    return "icns" + bigEndian32(static_cast<uint32_t>(entry.size() + 8)) + entry;
}

} // namespace ambervale::testing
