#pragma once
// Writes tar archives entry by entry with libarchive, so tests can build packages no honest tar would
// make: names with "..", absolute names, links and files through them, devices and FIFOs.

#include <filesystem>
#include <string>
#include <vector>

namespace ambervale::testing {

struct TarEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo };
    std::string name;
    std::string data;   // a file's contents
    std::string target; // a link's target
    Kind kind = Kind::file;
    unsigned mode = 0644;
};

inline TarEntry tarFile(std::string name, std::string data, unsigned mode = 0644) {
    return {.name = std::move(name), .data = std::move(data), .mode = mode};
}
inline TarEntry tarFolder(std::string name, unsigned mode = 0755) {
    return {.name = std::move(name), .kind = TarEntry::Kind::folder, .mode = mode};
}
inline TarEntry tarSymlink(std::string name, std::string target) {
    return {.name = std::move(name), .target = std::move(target), .kind = TarEntry::Kind::symlink, .mode = 0777};
}
// A hard link; with `data`, one that carries bytes as pax allows (an honest tar writes none).
inline TarEntry tarHardlink(std::string name, std::string target, std::string data = {}) {
    return {.name = std::move(name),
            .data = std::move(data),
            .target = std::move(target),
            .kind = TarEntry::Kind::hardlink};
}

// A pax tar at `archive`, gzip-compressed when asked; fails the test when it cannot be written.
void writeTar(const std::filesystem::path& archive, const std::vector<TarEntry>& entries, bool gzip = false);

// A plain tar whose one file entry `name` declares `size` bytes but holds none: the header a hostile
// peer needs to ask for a huge file without sending it.
void writeTarHeaderOnly(const std::filesystem::path& archive, const std::string& name, unsigned long long size);

} // namespace ambervale::testing
