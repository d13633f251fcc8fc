#pragma once
// The permission bits of a file or folder, for tests that check what the program made private.

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ambervale::testing {

// The mode's permission bits (07777) of what `path` leads to; fails the test when it cannot be read.
inline unsigned fileMode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "cannot stat " << path;
        return 0;
    }
    return st.st_mode & 07777;
}

} // namespace ambervale::testing
