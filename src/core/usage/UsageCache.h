#pragma once
// The scanner's cache file, "usage.json": one JSON object
//   {"version": 1, "files": {"<path>": {"offset": N, "records": [record...], "keys": [N...]}}}
// where a record is {"time", "model", "input", "output", "cacheWrite5m", "cacheWrite1h",
// "cacheRead", "fast", "project", "session"} and "time" counts seconds since 2001-01-01 00:00:00
// UTC. "keys" holds each record's reply key; a file written without it still reads (its records
// then match later rows by their record key only). "searched", "marked", "device", "inode",
// "mtime" (nanoseconds) and "tail" say how far and which file was read; an entry without them
// (an older cache) still reads, and its transcript is read again once. Older copies of the program
// read this file too: they ignore those keys. Internal to the usage subsystem.

#include "core/usage/UsageScanner.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ambervale::usage {

class UsageCache {
public:
    // The store in the file, or none when it cannot be read, is not such an object, lacks a key or
    // has another version.
    static std::optional<UsageScanner::Store> read(const std::filesystem::path& file);
    // Decoded as it is read, without a tree of the whole document.
    static std::optional<UsageScanner::Store> decode(std::string_view text);
    static std::string encode(const UsageScanner::Store& store);

    UsageCache() = delete;
};

} // namespace ambervale::usage
