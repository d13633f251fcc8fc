#pragma once
// Reads every account's Claude Code transcripts into usage records, incrementally: for each
// transcript it remembers how many bytes it consumed and what it read, and keeps that in a cache
// file between runs, so a scan reads only what was appended since the last one. Only transcripts
// changed within the last 40 days are read, and only they stay in the cache.
//
// Threads: scan() may be called from any thread; scans run one at a time (a lock held for the
// whole scan guards the store). Within a scan, changed transcripts are read in parallel, each by one
// worker, except that a big transcript read from the start is shared by several over ranges of
// whole lines. parse() touches no scanner state.

#include "core/common/Time.h"
#include "core/usage/UsageRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ambervale::usage {

class UsageScanner {
public:
    // What the scanner knows of one transcript.
    struct FileState {
        std::uint64_t offset = 0; // bytes consumed: 0 or just after a newline
        // The unfinished line after `offset` was searched up to here (the file's size when it was
        // last read), and whether it holds the "usage" marker so far.
        std::uint64_t searched = 0;
        bool marked = false;
        // The file that was read: a transcript with another identity, or one changed without
        // growing, is read again from the start. False for an entry of an older cache without
        // them, which is read again once.
        bool identified = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t mtimeNanos = 0;
        std::uint64_t tail = 0;             // a hash of the last bytes consumed (up to 64, ending in a newline)
        std::vector<RecordBlock> blocks;    // its records in reading order
        std::vector<std::uint64_t> replies; // the reply key of each record; 0: it has none
        // Lookups of the held records by reply key and by record key, built when a transcript that
        // already has records grows, and kept while it goes on growing.
        std::unordered_map<std::uint64_t, std::uint32_t> byReply;
        std::unordered_map<std::uint64_t, std::uint32_t> byRecordKey;
        bool indexed = false;
        std::uint64_t seenIn = 0; // the number of the last scan that met the transcript

        std::size_t count() const { return replies.size(); }
    };

    struct Store {
        int version = 1;
        std::unordered_map<std::string, FileState> files; // by the transcript's absolute path
    };

    struct Options {
        unsigned threads = 0;         // workers reading changed transcripts; 0: one per core
        const Clock* clock = nullptr; // for the 40-day horizon; none: the system clock
        std::size_t blockSize = 0;    // bytes read at a time; 0: blockSize
        std::uint64_t splitBytes = 0; // a transcript read from the start is shared from here; 0: splitBytes
        // Called between the walk and the reads (tests: a file that changes in between).
        std::function<void()> afterWalk;
        // A folder whose entries last changed at least this long before they were read is listed
        // from memory while its times stay the same (its transcripts are still looked at each
        // scan); one changed more recently is read again, since a change within the same tick of
        // the file system's clock may leave its times as they were. 0: folderSettle.
        std::chrono::nanoseconds folderSettle{0};
    };

    // What the last scan met beside records.
    struct ScanStats {
        std::uint64_t longLinesSkipped = 0; // lines over 16 MiB, skipped unread
        std::uint64_t duplicateFolders = 0; // folders passed again (the same real folder)
        std::uint64_t ranges = 0;           // ranges of big transcripts read by several workers
        std::uint64_t foldersRead = 0;      // folders whose entries were read (the others from memory)
    };

    // Transcripts last modified longer ago than this are not read.
    static constexpr Seconds horizon{3'456'000.0};
    // Folder levels below "projects" that are walked.
    static constexpr int walkDepthLimit = 32;
    // Records are gathered into blocks of at most this many: a growing transcript copies at most one
    // small block per scan, and a big one is a few pointers.
    static constexpr std::size_t blockRecords = 4096;
    // A transcript of at least this many bytes read from the start is cut at newlines into ranges
    // of at least this size, read by several workers.
    static constexpr std::uint64_t splitBytes = 32u << 20;
    // Bytes read from a transcript at a time; a scan holds at most one block per worker.
    static constexpr std::size_t blockSize = 128u << 10;
    // See Options::folderSettle: longer than the coarsest timestamps of the usual file systems.
    static constexpr std::chrono::seconds folderSettle{3};

    // "usage.json" in the program's caches folder.
    static std::filesystem::path defaultCacheFile();

    // The cache at `cacheFile`, when given, is loaded by the first scan (so never on the thread that
    // makes the scanner); an unreadable, undecodable or other-version cache starts empty (and is
    // overwritten by the first scan). None keeps the cache in memory only.
    explicit UsageScanner(std::optional<std::filesystem::path> cacheFile);
    UsageScanner(std::optional<std::filesystem::path> cacheFile, Options options);

    // The records of every transcript changed within the horizon, by configuration folder exactly
    // as passed. A folder without a readable "projects" folder gets no entry. Folders that are one
    // folder (by real path, through links too) are read once: the first of them as passed gets its
    // records, the others an empty list; a transcript met twice (a link) counts once. Transcripts of
    // folders not passed leave the cache. The cache file (mode 0600) is written when anything
    // changed. Never fails.
    std::map<std::string, UsageRecords> scan(const std::vector<std::string>& configDirs);

    // The records of a block of whole transcript lines, without those whose record key is in
    // `alreadyHave`. Rows of one reply (same message id and request id) give one record with the
    // last row's values at the first row's place; rows without a message id are never merged.
    static std::vector<UsageRecord> parse(std::string_view block,
                                          const std::unordered_set<std::uint64_t>& alreadyHave = {});
    // The key that says a reply was already counted: a hash of its session, time, output and input.
    static std::uint64_t recordKey(const UsageRecord& record);
    // A transcript timestamp; the fractional seconds are required and kept to the millisecond.
    static std::optional<TimePoint> parseTimestamp(std::string_view text);

    // The store as it is now, the cache loaded first (tests and benchmarks).
    const Store& store();
    ScanStats lastStats();

    // What a folder held when it was read: its transcripts' names and its folders, with what its
    // own status said before the read. Kept across scans in memory only.
    struct Listing {
        std::string name;
        std::uint64_t device = 0, inode = 0, size = 0, links = 0;
        std::int64_t mtimeNanos = 0, ctimeNanos = 0;
        bool settled = false; // unchanged for folderSettle before it was read: may be listed from memory
        std::vector<std::string> transcripts;
        std::vector<Listing> folders;
        std::uint64_t seenIn = 0;
    };

private:
    void loadOnce();
    void save();

    Store store_;
    std::unordered_map<std::string, Listing> listings_; // by "projects" folder
    std::optional<std::filesystem::path> cacheFile_;
    Options options_;
    std::mutex lock_;
    bool loaded_ = false;
    std::uint64_t generation_ = 0; // scans so far
    bool dirty_ = true;            // the store differs from the cache file
    ScanStats stats_;
};

} // namespace ambervale::usage
