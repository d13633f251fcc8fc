/*
 * Builds a private folder tree under /tmp and keeps a PathsOverride on it for as long as the
 * TempHome lives. Child processes don't share that override, so environment() gives them the same
 * folders as variables. The helpers differ in how they fail: slurp records a test failure and
 * returns an empty string, while makeTempDir and spit throw.
 */
#include "support/TempHome.h"

#include "core/common/FileIO.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;

namespace ambervale::testing {

fs::path makeTempDir(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    return fs::path(buf.data());
}

// root_ is declared before paths_ and so is set first; swapping the members would break
// forHome(root_).
TempHome::TempHome() : root_(makeTempDir("avhome")), paths_(Paths::forHome(root_)) {
    for (const auto& dir : {paths_.configHome, paths_.cacheHome, paths_.stateHome, paths_.dataHome, paths_.tempDir})
        fs::create_directories(dir);
    fs::create_directories(paths_.runtimeDir);
    fs::permissions(paths_.runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
    override_ = std::make_unique<PathsOverride>(paths_);
}

TempHome::~TempHome() {
    // The override goes first, so that the paths no longer point into the tree while it is being
    // deleted.
    override_.reset();
    std::error_code ec;
    // Make everything removable, then remove it.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A folder left without permissions would stop remove_all. It gets them here, before the
        // iterator steps into it. Symlinks are left out because fs::permissions follows them and
        // could change a folder outside the home.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

fs::path TempHome::write(const fs::path& relative, std::string_view contents) const {
    // The path must be relative: joining an absolute one would drop root_.
    fs::path full = root_ / relative;
    fs::create_directories(full.parent_path());
    spit(full, contents);
    return full;
}

std::string TempHome::read(const fs::path& relative) const {
    return slurp(root_ / relative);
}

Environment TempHome::environment() const {
    Environment env = currentEnvironment();
    env["HOME"] = root_.string();
    env["XDG_CONFIG_HOME"] = paths_.configHome.string();
    env["XDG_CACHE_HOME"] = paths_.cacheHome.string();
    env["XDG_STATE_HOME"] = paths_.stateHome.string();
    env["XDG_DATA_HOME"] = paths_.dataHome.string();
    env["XDG_RUNTIME_DIR"] = paths_.runtimeDir.string();
    env["TMPDIR"] = paths_.tempDir.string();
    return env;
}

std::string slurp(const fs::path& path) {
    auto data = readFile(path);
    if (!data) {
        ADD_FAILURE() << data.error().message;
        return {};
    }
    return *data;
}

void spit(const fs::path& path, std::string_view contents) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
}

void writeScript(const std::filesystem::path& path, std::string_view body) {
    std::filesystem::create_directories(path.parent_path());
    spit(path, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace ambervale::testing
