#include "core/usage/UsageScanner.h"

#include "core/common/FileIO.h"
#include "core/common/Parallel.h"
#include "core/common/Paths.h"
#include "core/common/UniqueFd.h"
#include "core/usage/TranscriptLines.h"
#include "core/usage/UsageCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambervale::usage {

namespace {

struct Found {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtimeNanos = 0;
};

std::int64_t nanos(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Threads that walk the folders at most.
constexpr unsigned walkThreads = 8;

bool isTranscriptName(const char* name) {
    const std::size_t n = std::strlen(name);
    // "x.jsonl"; a name that is only ".jsonl" is a hidden file without an extension.
    return n > 6 && std::memcmp(name + n - 6, ".jsonl", 6) == 0;
}

using Listing = UsageScanner::Listing;

// One thread's walk of folders, each listed again only when its status changed (or it had changed
// too recently to tell).
class Walker {
public:
    Walker(std::int64_t cutoffNanos, std::int64_t settledBeforeNanos)
        : cutoff_(cutoffNanos), settledBefore_(settledBeforeNanos), entries_(32u << 10) {}

    // Every transcript below the folder open at `fd` (which the walk takes and closes) modified after the
    // cutoff, at any depth down to the walk's limit, hidden folders included, into `out`. Symbolic
    // links to folders are not followed. `depth` is the folder's level below "projects".
    // With `subtrees`, the folders found are listed there instead of walked (the first level, whose
    // folders are walked in parallel).
    void walk(UniqueFd fd, std::string& path, int depth, Listing& listing, std::vector<Found>& out,
              std::vector<std::pair<std::string, Listing*>>* subtrees = nullptr) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            listing = {.name = std::move(listing.name)};
            return;
        }
        if (!sameFolder(listing, st)) {
            // A descriptor opened only to stand for the folder cannot list it.
            if (listing.settled)
                fd.reset(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd || !list(fd.get(), depth, listing)) {
                listing = {.name = std::move(listing.name)};
                return;
            }
            ++foldersRead;
            listing.device = static_cast<std::uint64_t>(st.st_dev);
            listing.inode = static_cast<std::uint64_t>(st.st_ino);
            listing.size = static_cast<std::uint64_t>(st.st_size);
            listing.links = static_cast<std::uint64_t>(st.st_nlink);
            listing.mtimeNanos = nanos(st.st_mtim);
            listing.ctimeNanos = nanos(st.st_ctim);
            listing.settled = std::max(listing.mtimeNanos, listing.ctimeNanos) < settledBefore_;
        }
        const std::size_t before = path.size();
        for (const std::string& name : listing.transcripts) {
            // A link to a transcript counts with the attributes of what it names.
            if (::fstatat(fd.get(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            const std::int64_t mtime = nanos(st.st_mtim);
            if (mtime <= cutoff_)
                continue;
            path += '/';
            path += name;
            out.push_back({path, static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino), mtime});
            path.resize(before);
        }
        for (Listing& folder : listing.folders) {
            path += '/';
            path += folder.name;
            if (subtrees) {
                subtrees->emplace_back(path, &folder);
            } else {
                // One descriptor is held per level: the depth is bounded.
                UniqueFd child(::openat(fd.get(), folder.name.c_str(),
                                        (folder.settled ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
                if (child)
                    walk(std::move(child), path, depth + 1, folder, out);
            }
            path.resize(before);
        }
    }

    // A folder that is still the one listed, with the same status, and was settled when listed.
    static bool sameFolder(const Listing& listing, const struct stat& st) {
        return listing.settled && listing.device == static_cast<std::uint64_t>(st.st_dev) &&
               listing.inode == static_cast<std::uint64_t>(st.st_ino) &&
               listing.size == static_cast<std::uint64_t>(st.st_size) &&
               listing.links == static_cast<std::uint64_t>(st.st_nlink) && listing.mtimeNanos == nanos(st.st_mtim) &&
               listing.ctimeNanos == nanos(st.st_ctim);
    }

    std::uint64_t foldersRead = 0;

private:
    // Reads the folder's entries into `listing`; its folders that were there before keep their
    // listings.
    bool list(int fd, int depth, Listing& listing) {
        std::vector<Listing> before = std::move(listing.folders);
        std::unordered_map<std::string_view, Listing*> byName;
        byName.reserve(before.size());
        for (Listing& folder : before)
            byName.emplace(folder.name, &folder);
        listing.transcripts.clear();
        listing.folders.clear();
        for (;;) {
            const ssize_t got = ::getdents64(fd, entries_.data(), entries_.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries_.data() + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
                if (type == DT_DIR) {
                    if (depth + 1 > UsageScanner::walkDepthLimit)
                        continue;
                    if (const auto known = byName.find(name); known != byName.end())
                        listing.folders.push_back(std::move(*known->second));
                    else
                        listing.folders.push_back({.name = name});
                } else if (isTranscriptName(name)) {
                    listing.transcripts.emplace_back(name);
                }
            }
        }
    }

    const std::int64_t cutoff_;
    const std::int64_t settledBefore_;
    std::vector<char> entries_;
};

// Whether the state still describes the file as the walk found it: nothing to read.
bool unchanged(const UsageScanner::FileState& state, const Found& file) {
    return state.identified && state.device == file.device && state.inode == file.inode &&
           state.searched == file.size && state.mtimeNanos == file.mtimeNanos;
}

// The state of one transcript while it is being brought up to date.
class Update final : public LineSink {
public:
    explicit Update(UsageScanner::FileState& state) : state_(state), heldBefore_(state.count()) {
        if (heldBefore_ > 0 && !state_.indexed)
            index();
    }

    void accept(UsageRecord record, std::uint64_t reply) override {
        if (reply != 0) {
            if (const auto it = state_.byReply.find(reply); it != state_.byReply.end()) {
                replace(it->second, std::move(record));
                return;
            }
        }
        const std::uint64_t key = UsageScanner::recordKey(record);
        if (heldBefore_ > 0) {
            // A reply counted by an earlier scan, met again after the offset: not counted twice.
            if (const auto it = state_.byRecordKey.find(key);
                it != state_.byRecordKey.end() && it->second < heldBefore_) {
                if (reply != 0 && state_.replies[it->second] == 0) {
                    state_.replies[it->second] = reply;
                    state_.byReply.emplace(reply, it->second);
                }
                return;
            }
        }
        const auto index = static_cast<std::uint32_t>(state_.replies.size());
        state_.replies.push_back(reply);
        if (reply != 0)
            state_.byReply.emplace(reply, index);
        state_.byRecordKey.emplace(key, index);
        fresh_.push_back(std::move(record));
    }

    // Seals what was read into the state's blocks.
    void finish() {
        if (!fresh_.empty()) {
            auto& blocks = state_.blocks;
            if (!blocks.empty() && blocks.back()->size() + fresh_.size() <= UsageScanner::blockRecords) {
                auto merged = std::make_shared<std::vector<UsageRecord>>();
                merged->reserve(blocks.back()->size() + fresh_.size());
                merged->insert(merged->end(), blocks.back()->begin(), blocks.back()->end());
                std::move(fresh_.begin(), fresh_.end(), std::back_inserter(*merged));
                blocks.back() = std::move(merged);
            } else {
                fresh_.shrink_to_fit();
                blocks.push_back(std::make_shared<const std::vector<UsageRecord>>(std::move(fresh_)));
            }
            fresh_.clear();
        }
        // A transcript read from the start keeps no lookups: most are never appended to again,
        // and the next growth builds them.
        if (heldBefore_ == 0) {
            state_.byReply = {};
            state_.byRecordKey = {};
            state_.indexed = false;
        } else {
            state_.indexed = true;
        }
    }

private:
    void index() {
        state_.byReply.clear();
        state_.byRecordKey.clear();
        state_.byReply.reserve(heldBefore_);
        state_.byRecordKey.reserve(heldBefore_);
        std::uint32_t i = 0;
        for (const RecordBlock& block : state_.blocks)
            for (const UsageRecord& record : *block) {
                if (state_.replies[i] != 0)
                    state_.byReply.emplace(state_.replies[i], i);
                state_.byRecordKey.emplace(UsageScanner::recordKey(record), i);
                ++i;
            }
    }

    // The record at `index` takes the values of a later row of the same reply.
    void replace(std::uint32_t index, UsageRecord record) {
        const std::uint64_t newKey = UsageScanner::recordKey(record);
        UsageRecord* slot = nullptr;
        if (index >= heldBefore_) {
            slot = &fresh_[index - heldBefore_];
        } else {
            std::size_t first = 0;
            for (std::size_t b = 0; b < state_.blocks.size(); ++b) {
                const std::size_t n = state_.blocks[b]->size();
                if (index < first + n) {
                    // Blocks are shared with results already handed out: change a copy.
                    if (!copied_.contains(b)) {
                        state_.blocks[b] = std::make_shared<const std::vector<UsageRecord>>(*state_.blocks[b]);
                        copied_.insert(b);
                    }
                    slot = const_cast<UsageRecord*>(&(*state_.blocks[b])[index - first]);
                    break;
                }
                first += n;
            }
        }
        if (!slot)
            return;
        const std::uint64_t oldKey = UsageScanner::recordKey(*slot);
        if (const auto it = state_.byRecordKey.find(oldKey); it != state_.byRecordKey.end() && it->second == index)
            state_.byRecordKey.erase(it);
        state_.byRecordKey.emplace(newKey, index);
        *slot = std::move(record);
    }

    UsageScanner::FileState& state_;
    const std::size_t heldBefore_;
    std::vector<UsageRecord> fresh_;
    std::unordered_set<std::size_t> copied_;
};

// A hash of the up to 64 bytes before `offset`, which must end in a newline; 0 for offset 0.
std::optional<std::uint64_t> tailOf(int fd, std::uint64_t offset) {
    if (offset == 0)
        return 0;
    char bytes[64];
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(offset, sizeof bytes));
    ssize_t got;
    while ((got = ::pread(fd, bytes, length, static_cast<off_t>(offset - length))) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(length) || bytes[length - 1] != '\n')
        return std::nullopt;
    return stableHash(std::string_view(bytes, length));
}

// Brings one transcript's state up to date. The file is opened without waiting (it may have been
// replaced by a FIFO since the walk) and read only when the opened file is a regular one, up to the
// size it has then. A file of another identity, one that shrank, one changed without growing and
// one whose consumed part no longer ends in the same newline-ended bytes are read again from the
// start.
void update(const std::string& path, UsageScanner::FileState& state, LineReader& reader) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    const std::int64_t mtime = nanos(st.st_mtim);
    bool fresh = !state.identified || state.device != device || state.inode != inode || size < state.searched ||
                 size < state.offset || (size == state.searched && mtime != state.mtimeNanos);
    if (!fresh && state.offset > 0 && size > state.searched) {
        // What was consumed still ends in a newline, with the same last bytes.
        const auto tail = tailOf(fd.get(), state.offset);
        fresh = !tail || *tail != state.tail;
    }
    if (fresh)
        state = {};
    state.identified = true;
    state.device = device;
    state.inode = inode;
    state.mtimeNanos = mtime;
    if (size > state.searched) {
        Update sink(state);
        const ReadProgress read = reader.read(fd.get(), {state.offset, state.searched, state.marked}, size, sink);
        sink.finish();
        state.offset = read.offset;
        state.searched = read.searched;
        state.marked = read.marked;
        if (const auto tail = tailOf(fd.get(), state.offset))
            state.tail = *tail;
        else
            state = {}; // changed under the read: read again at the next scan
    }
}

// The real path of a folder, or the path as given when it cannot be resolved.
std::string realFolder(const std::string& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved)
        return folder;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// A big transcript read from the start by several workers, each over a range of whole lines.
class Split {
public:
    struct Range {
        std::uint64_t begin = 0, end = 0;
        std::vector<std::pair<UsageRecord, std::uint64_t>> rows; // (record, reply key), in file order
        ReadProgress read;
    };

    // The file cut into ranges of at least `least` bytes (at most `parts` of them) that end just
    // after a newline, or none when it cannot be opened as a regular file or has no cut.
    static std::unique_ptr<Split> open(const std::string& path, std::uint64_t least, unsigned parts) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd)
            return nullptr;
        auto split = std::unique_ptr<Split>(new Split(std::move(fd)));
        if (::fstat(split->fd_.get(), &split->stat_) != 0 || !S_ISREG(split->stat_.st_mode))
            return nullptr;
        const auto size = static_cast<std::uint64_t>(split->stat_.st_size);
        const auto n = static_cast<std::uint64_t>(std::min<std::uint64_t>(parts, size / least));
        std::uint64_t begin = 0;
        for (std::uint64_t k = 1; k < n; ++k) {
            const auto cut = split->nextLineStart(std::max(begin, size * k / n));
            if (!cut || *cut >= size)
                break;
            if (*cut > begin) {
                split->ranges.push_back({begin, *cut, {}, {}});
                begin = *cut;
            }
        }
        if (split->ranges.empty())
            return nullptr;
        split->ranges.push_back({begin, size, {}, {}});
        return split;
    }

    void read(std::size_t range, LineReader& reader) {
        class Rows final : public LineSink {
        public:
            explicit Rows(Range& r) : range_(r) {}
            void accept(UsageRecord record, std::uint64_t reply) override {
                range_.rows.emplace_back(std::move(record), reply);
            }

        private:
            Range& range_;
        } rows(ranges[range]);
        Range& r = ranges[range];
        r.read = reader.read(fd_.get(), {r.begin, r.begin, false}, r.end, rows);
    }

    // Takes every range's rows in file order into the state; a range that could not be read
    // whole leaves the transcript unread, for the next scan.
    void finish() {
        for (std::size_t i = 0; i + 1 < ranges.size(); ++i)
            if (ranges[i].read.offset != ranges[i].end)
                return;
        Update sink(*state);
        for (Range& r : ranges)
            for (auto& [record, reply] : r.rows)
                sink.accept(std::move(record), reply);
        sink.finish();
        const ReadProgress& last = ranges.back().read;
        state->offset = last.offset;
        state->searched = last.searched;
        state->marked = last.marked;
        state->identified = true;
        state->device = static_cast<std::uint64_t>(stat_.st_dev);
        state->inode = static_cast<std::uint64_t>(stat_.st_ino);
        state->mtimeNanos = nanos(stat_.st_mtim);
        if (const auto tail = tailOf(fd_.get(), state->offset))
            state->tail = *tail;
        else
            *state = {};
    }

    std::vector<Range> ranges;
    UsageScanner::FileState* state = nullptr;

private:
    explicit Split(UniqueFd fd) : fd_(std::move(fd)) {}

    // Just after the first newline at or after `from`; none when there is none within the longest
    // line read.
    std::optional<std::uint64_t> nextLineStart(std::uint64_t from) const {
        char buffer[64 << 10];
        for (std::uint64_t at = from; at - from <= maxLineLength;) {
            ssize_t got;
            while ((got = ::pread(fd_.get(), buffer, sizeof buffer, static_cast<off_t>(at))) < 0 && errno == EINTR) {
            }
            if (got <= 0)
                return std::nullopt;
            if (const void* nl = std::memchr(buffer, '\n', static_cast<std::size_t>(got)))
                return at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buffer) + 1;
            at += static_cast<std::uint64_t>(got);
        }
        return std::nullopt;
    }

    UniqueFd fd_;
    struct stat stat_ {};
};

} // namespace

std::filesystem::path UsageScanner::defaultCacheFile() {
    return paths().cachesDir() / "usage.json";
}

UsageScanner::UsageScanner(std::optional<std::filesystem::path> cacheFile)
    : UsageScanner(std::move(cacheFile), Options{}) {}

UsageScanner::UsageScanner(std::optional<std::filesystem::path> cacheFile, Options options)
    : cacheFile_(std::move(cacheFile)), options_(options) {}

void UsageScanner::loadOnce() {
    if (loaded_)
        return;
    loaded_ = true;
    if (!cacheFile_)
        return;
    auto loaded = UsageCache::read(*cacheFile_);
    if (!loaded)
        return;
    store_ = std::move(*loaded);
    dirty_ = false;
}

const UsageScanner::Store& UsageScanner::store() {
    std::lock_guard hold(lock_);
    loadOnce();
    return store_;
}

UsageScanner::ScanStats UsageScanner::lastStats() {
    std::lock_guard hold(lock_);
    return stats_;
}

void UsageScanner::save() {
    if (!cacheFile_ || !dirty_)
        return;
    if (!createDirectories(cacheFile_->parent_path(), 0700).ok())
        return;
    if (writeFileAtomic(*cacheFile_, UsageCache::encode(store_), {.forceMode = 0600}).ok())
        dirty_ = false;
}

std::map<std::string, UsageRecords> UsageScanner::scan(const std::vector<std::string>& configDirs) {
    std::lock_guard hold(lock_);
    loadOnce();
    stats_ = {};
    const Clock& clock = options_.clock ? *options_.clock : Clock::system();
    const auto cutoff = clock.now() - std::chrono::duration_cast<TimePoint::duration>(horizon);
    const std::int64_t cutoffNanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(cutoff.time_since_epoch()).count();

    const unsigned cores = coreThreads();
    const unsigned workers = options_.threads == 0 ? cores : options_.threads;

    // Walk every folder: the first level in order, the project folders below it in parallel.
    // Folders are read again only when their status changed since the last scan.
    struct timespec wall {};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const auto settle = options_.folderSettle.count() > 0 ? options_.folderSettle : folderSettle;
    const std::int64_t settledBefore =
        nanos(wall) - std::chrono::duration_cast<std::chrono::nanoseconds>(settle).count();
    std::vector<std::pair<std::size_t, std::vector<Found>>> walked; // (folder index, transcripts)
    std::vector<std::pair<std::size_t, std::string>> subtrees;      // (index in walked, folder)
    std::vector<Listing*> subtreeListings;                          // of each subtree
    std::vector<std::size_t> repeated;                              // folders read under another name
    std::unordered_set<std::string> realFolders;
    Walker first(cutoffNanos, settledBefore);
    for (std::size_t i = 0; i < configDirs.size(); ++i) {
        std::string root = (std::filesystem::path(configDirs[i]) / "projects").string();
        Listing& listing = listings_[root];
        listing.seenIn = generation_ + 1;
        UniqueFd fd(::open(root.c_str(), (listing.settled ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            continue;
        // Two accounts may name one folder (as text, or through a link): it is read once.
        if (!realFolders.insert(realFolder(root)).second) {
            repeated.push_back(i);
            ++stats_.duplicateFolders;
            continue;
        }
        std::vector<Found> found;
        std::vector<std::pair<std::string, Listing*>> folders;
        first.walk(std::move(fd), root, 0, listing, found, &folders);
        for (auto& [folder, below] : folders) {
            subtrees.emplace_back(walked.size(), std::move(folder));
            subtreeListings.push_back(below);
        }
        walked.emplace_back(i, std::move(found));
    }
    std::erase_if(listings_, [&](const auto& entry) { return entry.second.seenIn != generation_ + 1; });
    std::vector<std::vector<Found>> below(subtrees.size());
    // The walk is mostly the kernel's work on one file system: past a few threads they only wait
    // for each other.
    const unsigned walkers = std::min(workers, walkThreads);
    std::vector<std::unique_ptr<Walker>> walkerOf(walkers);
    parallelFor(subtrees.size(), walkers, [&](std::size_t i, unsigned t) {
        if (!walkerOf[t])
            walkerOf[t] = std::make_unique<Walker>(cutoffNanos, settledBefore);
        std::string path = subtrees[i].second;
        Listing& listing = *subtreeListings[i];
        UniqueFd fd(::open(path.c_str(), (listing.settled ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (fd)
            walkerOf[t]->walk(std::move(fd), path, 1, listing, below[i]);
    });
    stats_.foldersRead = first.foldersRead;
    for (const auto& walker : walkerOf)
        if (walker)
            stats_.foldersRead += walker->foldersRead;
    for (std::size_t i = 0; i < subtrees.size(); ++i) {
        auto& list = walked[subtrees[i].first].second;
        list.insert(list.end(), std::make_move_iterator(below[i].begin()), std::make_move_iterator(below[i].end()));
    }

    // A transcript met twice (a link beside what it names, or two names of one folder the real
    // path did not show) counts once, where it was met first; each state belongs to one worker.
    struct Identity {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
            return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
        }
    };
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, Identity> files; // (device, inode)
    std::size_t total = 0;
    for (const auto& [folder, found] : walked)
        total += found.size();
    files.reserve(total);
    for (auto& [folder, found] : walked)
        std::erase_if(found, [&](const Found& file) { return !files.emplace(file.device, file.inode).second; });

    if (options_.afterWalk)
        options_.afterWalk();

    // Read what changed, in parallel.
    const std::uint64_t generation = ++generation_;
    std::vector<std::pair<const Found*, FileState*>> work;
    std::vector<FileState*> states; // of each transcript, in the walk's order
    states.reserve(total);
    for (const auto& [folder, found] : walked)
        for (const Found& file : found) {
            auto [entry, added] = store_.files.try_emplace(file.path);
            FileState& state = entry->second;
            states.push_back(&state);
            if (added)
                dirty_ = true;
            if (!unchanged(state, file)) {
                work.emplace_back(&file, &state);
                dirty_ = true;
            }
        }
    if (!work.empty()) {
        // A big transcript read from the start is cut at newlines into ranges that several workers
        // read; its rows are then taken in file order, so it reads as one worker would read it.
        std::vector<std::unique_ptr<Split>> splits;
        std::vector<std::pair<const Found*, FileState*>> whole;
        const std::uint64_t splitFrom = options_.splitBytes ? options_.splitBytes : splitBytes;
        for (const auto& item : work) {
            std::unique_ptr<Split> split;
            if (workers > 1 && item.second->count() == 0 && item.second->offset == 0 && item.second->searched == 0 &&
                item.first->size >= splitFrom)
                split = Split::open(item.first->path, splitFrom, workers);
            if (split) {
                split->state = item.second;
                stats_.ranges += split->ranges.size();
                splits.push_back(std::move(split));
            } else {
                whole.push_back(item);
            }
        }
        // The ranges first: they are the longest jobs.
        std::vector<std::pair<Split*, std::size_t>> jobs;
        for (const auto& split : splits)
            for (std::size_t r = 0; r < split->ranges.size(); ++r)
                jobs.emplace_back(split.get(), r);
        const std::size_t count = jobs.size() + whole.size();
        // One reader (a block buffer and a parser) per worker.
        const std::size_t size = options_.blockSize ? options_.blockSize : blockSize;
        std::vector<std::unique_ptr<LineReader>> readers(std::min<std::size_t>(count, workers));
        parallelFor(count, workers, [&](std::size_t i, unsigned t) {
            if (!readers[t])
                readers[t] = std::make_unique<LineReader>(size);
            if (i < jobs.size())
                jobs[i].first->read(jobs[i].second, *readers[t]);
            else
                update(whole[i - jobs.size()].first->path, *whole[i - jobs.size()].second, *readers[t]);
        });
        for (const auto& split : splits)
            split->finish();
        for (const auto& reader : readers)
            if (reader)
                stats_.longLinesSkipped += reader->skippedLines();
    }

    // The result, and the cache without what was not seen (every state met is marked with this
    // scan's number).
    std::map<std::string, UsageRecords> result;
    std::size_t next = 0;
    for (const auto& [folder, found] : walked) {
        UsageRecords& records = result[configDirs[folder]];
        for (std::size_t i = 0; i < found.size(); ++i) {
            FileState& state = *states[next++];
            state.seenIn = generation; // after the reads, which may start a state over
            for (const RecordBlock& block : state.blocks)
                records.append(block);
        }
    }
    for (const std::size_t folder : repeated)
        result.try_emplace(configDirs[folder]);
    for (auto it = store_.files.begin(); it != store_.files.end();) {
        if (it->second.seenIn != generation) {
            it = store_.files.erase(it);
            dirty_ = true;
        } else {
            ++it;
        }
    }
    save();
    return result;
}

std::vector<UsageRecord> UsageScanner::parse(std::string_view block,
                                             const std::unordered_set<std::uint64_t>& alreadyHave) {
    class Collect final : public LineSink {
    public:
        explicit Collect(const std::unordered_set<std::uint64_t>& have) : have_(have) {}
        void accept(UsageRecord record, std::uint64_t reply) override {
            if (reply != 0) {
                if (const auto it = byReply_.find(reply); it != byReply_.end()) {
                    records_[it->second] = std::move(record);
                    return;
                }
                byReply_.emplace(reply, records_.size());
            }
            records_.push_back(std::move(record));
        }
        std::vector<UsageRecord> take() {
            std::vector<UsageRecord> out;
            for (UsageRecord& r : records_)
                if (!have_.contains(recordKey(r)))
                    out.push_back(std::move(r));
            return out;
        }

    private:
        const std::unordered_set<std::uint64_t>& have_;
        std::unordered_map<std::uint64_t, std::size_t> byReply_;
        std::vector<UsageRecord> records_;
    } collect(alreadyHave);
    LineReader::parseLines(block, collect);
    return collect.take();
}

std::uint64_t UsageScanner::recordKey(const UsageRecord& record) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count();
    std::uint64_t h = stableHash(record.session);
    h = stableHash(std::string_view(reinterpret_cast<const char*>(&millis), sizeof millis), h);
    h = stableHash(std::string_view(reinterpret_cast<const char*>(&record.output), sizeof record.output), h);
    return stableHash(std::string_view(reinterpret_cast<const char*>(&record.input), sizeof record.input), h);
}

std::optional<TimePoint> UsageScanner::parseTimestamp(std::string_view text) {
    return parseTranscriptTime(text);
}

} // namespace ambervale::usage
