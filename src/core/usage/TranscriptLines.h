#pragma once
// The reading of transcript lines into records, shared by the scanner's parse and its block-wise
// reads of growing transcripts. Internal to the usage subsystem.

#include "core/common/Time.h"
#include "core/usage/UsageRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ambervale::usage {

// The end of a JSON number token at `at` in `text`, or `at` when none begins there; `integral`
// tells whether it has neither a fraction nor an exponent.
std::size_t jsonNumberEnd(std::string_view text, std::size_t at, bool& integral);

// The texts of the records read last, shared with the next ones that have the same: the last
// project and session, and the last few models (a transcript takes turns between a few).
class RecentTexts {
public:
    const SharedText& project(std::string_view text) { return reuse(project_, text); }
    const SharedText& session(std::string_view text) { return reuse(session_, text); }
    const SharedText& model(std::string_view text);

private:
    static const SharedText& reuse(SharedText& last, std::string_view text);
    SharedText project_, session_;
    std::array<SharedText, 8> models_;
    std::size_t nextModel_ = 0;
};

// FNV-1a, 64 bits: the same value in every run and build, so keys can be stored.
std::uint64_t stableHash(std::string_view bytes, std::uint64_t seed = 14695981039346656037ull);

// "2026-12-22T06:22:01.123Z" or with a "+hh:mm"/"-hh:mm" offset. The fraction is required (one or
// more digits, kept to the millisecond); a year outside 1700-2200 (beyond what a time point holds)
// and anything else give none.
std::optional<TimePoint> parseTranscriptTime(std::string_view text);

// Receives each record read, with its reply key (a hash of message id and request id; 0 when the
// row has no message id, so it matches nothing).
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void accept(UsageRecord record, std::uint64_t reply) = 0;
};

// A line longer than this is skipped unread (and counted): one reply is a few KiB, and a marked
// line is held whole while it is decoded.
constexpr std::size_t maxLineLength = std::size_t{16} << 20;

// How far a transcript was read: whole lines up to `offset`, then an unfinished line that was
// searched for its newline up to `searched`, and whether that part holds the "usage" marker.
struct ReadProgress {
    std::uint64_t offset = 0;
    std::uint64_t searched = 0; // >= offset
    bool marked = false;
    bool operator==(const ReadProgress&) const = default;
};

// Reads transcript lines. One reader per thread: it owns a block buffer and a JSON parser.
class LineReader {
public:
    explicit LineReader(std::size_t blockSize);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Reads `fd` on from `from` up to byte `end`, a block at a time, handing every record of its
    // whole lines to `sink`; each byte is read once, an unfinished last line included (its search
    // goes on from where it stopped). Only lines that hold "usage" in quotes are decoded; a long
    // line without it is never held, and one over maxLineLength is skipped.
    ReadProgress read(int fd, ReadProgress from, std::uint64_t end, LineSink& sink);

    // Lines skipped for their length since the reader was made.
    std::uint64_t skippedLines() const;

    // Every record of a block of lines (the last one may lack its newline: it is not read).
    // Returns the number of lines skipped for their length.
    static std::uint64_t parseLines(std::string_view block, LineSink& sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ambervale::usage
