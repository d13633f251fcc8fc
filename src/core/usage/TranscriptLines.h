#pragma once
// The reading of transcript lines into records, shared by the scanner's parse and its block-wise
// reads of growing transcripts. Internal to the usage subsystem.

#include "core/common/Time.h"
#include "core/usage/UsageRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ambervale::usage {

// FNV-1a, 64 bits: the same value in every run and build, so keys can be stored.
std::uint64_t stableHash(std::string_view bytes, std::uint64_t seed = 14695981039346656037ull);

// "2026-12-22T06:22:01.123Z" or with a "+hh:mm"/"-hh:mm" offset. The fraction is required (one or
// more digits, kept to the millisecond); anything else gives none.
std::optional<TimePoint> parseTranscriptTime(std::string_view text);

// Receives each record read, with its reply key (a hash of message id and request id; 0 when the
// row has no message id, so it matches nothing).
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void accept(UsageRecord record, std::uint64_t reply) = 0;
};

// Reads transcript lines. One reader per thread: it owns a block buffer and a JSON parser.
class LineReader {
public:
    explicit LineReader(std::size_t blockSize);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Reads `fd` from `offset` to its end, a block at a time, handing every record of its whole
    // lines to `sink`; returns the offset just after the last newline read (or `offset` when none).
    // Only lines that hold "usage" in quotes are decoded; a long line without it is never held.
    std::uint64_t read(int fd, std::uint64_t offset, LineSink& sink);

    // Every record of a block of lines (the last one may lack its newline: it is not read).
    static void parseLines(std::string_view block, LineSink& sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ambervale::usage
