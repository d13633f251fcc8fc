#pragma once
// A throw-away home folder for one test: the Paths table points into it for the test's lifetime,
// and the folder is removed afterwards. Paths are short (under /tmp) so socket paths fit.

#include "core/common/Paths.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ambervale::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    const Paths& paths() const { return paths_; }

    // Writes a file (creating folders) below the home and returns its full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;
    std::string read(const std::filesystem::path& relative) const;
    // An environment for child processes that lives in this home (HOME, XDG_*, TMPDIR set).
    Environment environment() const;

private:
    std::filesystem::path root_;
    Paths paths_;
    std::unique_ptr<PathsOverride> override_;
};

// A fresh empty folder under /tmp, removed by the caller (or use TempHome).
std::filesystem::path makeTempDir(std::string_view prefix = "av");

// Reads a whole file or fails the test.
std::string slurp(const std::filesystem::path& path);
void spit(const std::filesystem::path& path, std::string_view contents);
// Writes "#!/bin/sh" and `body` to an executable file (0700), creating its folders.
void writeScript(const std::filesystem::path& path, std::string_view body);

} // namespace ambervale::testing
