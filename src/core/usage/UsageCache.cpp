#include "core/usage/UsageCache.h"

#include "core/common/FileIO.h"
#include "core/common/JsonString.h"
#include "core/common/Parallel.h"
#include "core/common/UniqueFd.h"
#include "core/usage/TranscriptLines.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ambervale::usage {

namespace {

constexpr std::size_t cacheReadLimit = std::size_t{1} << 30;

// Whether a text can begin a cache: an object whose first member has a key (whitespace allowed
// where JSON allows it), so a file of anything else is turned away by its first bytes.
bool looksLikeCache(std::string_view text) {
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
    };
    skipSpace();
    if (at >= text.size() || text[at] != '{')
        return false;
    ++at;
    skipSpace();
    return at >= text.size() || text[at] == '"';
}

// The largest time a record holds, in milliseconds either side of 1970 (the clock counts
// nanoseconds in 64 bits).
constexpr double maxMillis = 9.0e12;

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double referenceEpoch = 978'307'200.0;

using Record = UsageRecord;

template <typename N> void appendNumber(std::string& out, N value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void appendRecord(std::string& out, const Record& r) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch()).count();
    out += "{\"time\":";
    appendNumber(out, static_cast<double>(millis) / 1000.0 - referenceEpoch);
    out += ",\"model\":";
    appendJsonString(out, r.model, InvalidUtf8::keep);
    out += ",\"input\":";
    appendNumber(out, r.input);
    out += ",\"output\":";
    appendNumber(out, r.output);
    out += ",\"cacheWrite5m\":";
    appendNumber(out, r.cacheWrite5m);
    out += ",\"cacheWrite1h\":";
    appendNumber(out, r.cacheWrite1h);
    out += ",\"cacheRead\":";
    appendNumber(out, r.cacheRead);
    out += r.fast ? ",\"fast\":true" : ",\"fast\":false";
    out += ",\"project\":";
    appendJsonString(out, r.project, InvalidUtf8::keep);
    out += ",\"session\":";
    appendJsonString(out, r.session, InvalidUtf8::keep);
    out += '}';
}

} // namespace

std::string UsageCache::encode(const UsageScanner::Store& store) {
    std::string out;
    // One transcript a line: a reader can cut the file at newlines and decode its parts apart.
    // Strings keep their bytes (paths are bytes, and only this program reads the cache back).
    out += "{\"version\":";
    appendNumber(out, store.version);
    out += ",\"layout\":\"lines\",\"files\":{";
    bool firstFile = true;
    for (const auto& [path, state] : store.files) {
        if (!firstFile)
            out += ',';
        out += '\n';
        firstFile = false;
        appendJsonString(out, path, InvalidUtf8::keep);
        out += ":{\"offset\":";
        appendNumber(out, state.offset);
        out += ",\"records\":[";
        bool first = true;
        for (const RecordBlock& block : state.blocks)
            for (const Record& r : *block) {
                if (!first)
                    out += ',';
                first = false;
                appendRecord(out, r);
            }
        out += "],\"keys\":[";
        for (std::size_t i = 0; i < state.replies.size(); ++i) {
            if (i)
                out += ',';
            appendNumber(out, state.replies[i]);
        }
        out += ']';
        if (state.identified) {
            out += ",\"searched\":";
            appendNumber(out, state.searched);
            out += state.marked ? ",\"marked\":true" : ",\"marked\":false";
            out += ",\"device\":";
            appendNumber(out, state.device);
            out += ",\"inode\":";
            appendNumber(out, state.inode);
            out += ",\"mtime\":";
            appendNumber(out, state.mtimeNanos);
            out += ",\"tail\":";
            appendNumber(out, state.tail);
        }
        out += '}';
    }
    out += store.files.empty() ? "}}" : "\n}}";
    return out;
}

namespace {

// A pull reader of one JSON document from a file, a buffer at a time, or from a text in memory.
// It reads the cache's shape into the store as it goes: no tree of the whole document is built,
// so memory holds the records and one buffer. Values of keys it does not know are skipped, also
// deep ones (iteratively, to a depth limit).
class Reader {
public:
    static constexpr std::size_t bufferSize = std::size_t{1} << 20;
    static constexpr int depthLimit = 512;

    // The file from `begin` up to `end` (its end when none). The descriptor stays the caller's: the
    // reader only reads at offsets of its own and never closes it.
    explicit Reader(int fd, std::uint64_t begin = 0, std::uint64_t end = UINT64_MAX)
        : fd_(fd), owned_(new char[bufferSize]), filePos_(begin), fileEnd_(end) {
        data_ = owned_.get();
    }
    explicit Reader(std::string_view text) : data_(text.data()), end_(text.size()), eof_(true) {}

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

    // The next byte that is not white space, without taking it; 0 at the end or after a failure.
    char peek() {
        for (;;) {
            while (at_ < end_) {
                const char c = data_[at_];
                if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                    return c;
                ++at_;
            }
            if (!fill())
                return 0;
        }
    }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }
    bool expect(char c) {
        if (!take(c))
            failed_ = true;
        return !failed_;
    }

    // A string, escapes decoded. The view points into the reader's buffer (or `spare` when the
    // string has escapes or spans a refill) and holds until the next read.
    bool string(std::string_view& view, std::string& spare) {
        if (!expect('"'))
            return false;
        // Most strings have no escape and end within the buffer: no copy.
        {
            const char* from = data_ + at_;
            const char* stop = plainRun(from, data_ + end_);
            if (stop < data_ + end_ && *stop == '"') {
                view = std::string_view(from, static_cast<std::size_t>(stop - from));
                at_ += view.size() + 1;
                return true;
            }
        }
        spare.clear();
        for (;;) {
            if (at_ >= end_ && !fill())
                return fail(), false;
            const char* from = data_ + at_;
            const char* stop = plainRun(from, data_ + end_);
            spare.append(from, static_cast<std::size_t>(stop - from));
            at_ += static_cast<std::size_t>(stop - from);
            if (stop == data_ + end_)
                continue;
            const char c = data_[at_++];
            if (c == '"') {
                view = spare;
                return true;
            }
            if (c != '\\' || !escape(spare))
                return fail(), false; // a control character or a bad escape
        }
    }
    bool string(std::string& out) {
        std::string_view view;
        if (!string(view, out))
            return false;
        if (view.data() != out.data())
            out.assign(view);
        return true;
    }

    // The text of a number, checked against JSON's grammar; a view as for strings.
    bool number(std::string_view& view) {
        peek();
        const auto numeric = [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        };
        std::size_t i = at_;
        while (i < end_ && numeric(data_[i]))
            ++i;
        if (i < end_ || eof_) {
            view = std::string_view(data_ + at_, i - at_);
            at_ = i;
        } else {
            std::string& text = scratch_;
            text.assign(data_ + at_, i - at_);
            at_ = i;
            while ((at_ < end_ || fill()) && numeric(data_[at_]) && text.size() <= 64)
                text += data_[at_++];
            view = text;
        }
        if (view.size() > 64 || !validNumber(view))
            return fail(), false;
        return true;
    }
    bool integer(std::int64_t& value) {
        std::string_view t;
        if (!number(t))
            return false;
        if (!plainInteger(t, value))
            return fail(), false;
        return true;
    }
    bool unsignedInteger(std::uint64_t& value) {
        std::string_view t;
        if (!number(t))
            return false;
        if (!plainUnsigned(t, value))
            return fail(), false;
        return true;
    }
    bool real(double& value) {
        std::string_view t;
        if (!number(t))
            return false;
        if (std::from_chars(t.data(), t.data() + t.size(), value).ec != std::errc() || !std::isfinite(value))
            return fail(), false;
        return true;
    }

    // A number's text as an integer without fraction or exponent, within range.
    static bool plainUnsigned(std::string_view t, std::uint64_t& value) {
        if (t.empty() || t.size() > 20)
            return false;
        std::uint64_t v = 0;
        for (const char c : t) {
            if (c < '0' || c > '9')
                return false;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (v > (UINT64_MAX - digit) / 10)
                return false;
            v = v * 10 + digit;
        }
        value = v;
        return true;
    }
    static bool plainInteger(std::string_view t, std::int64_t& value) {
        const bool negative = !t.empty() && t.front() == '-';
        std::uint64_t magnitude = 0;
        if (!plainUnsigned(negative ? t.substr(1) : t, magnitude))
            return false;
        if (negative ? magnitude > std::uint64_t(INT64_MAX) + 1 : magnitude > std::uint64_t(INT64_MAX))
            return false;
        value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }

    bool boolean(bool& value) {
        const char c = peek();
        if (c == 't' && literal("true"))
            return value = true, true;
        if (c == 'f' && literal("false"))
            return value = false, true;
        return fail(), false;
    }

    // Skips one value of any kind.
    bool skip() {
        std::string& text = scratch_;
        int depth = 0;
        for (;;) {
            const char c = peek();
            if (c == '{' || c == '[') {
                ++at_;
                if (depth == depthLimit)
                    return fail(), false;
                kinds_[static_cast<std::size_t>(depth++)] = c == '{';
                if (take(c == '{' ? '}' : ']')) {
                    --depth;
                } else {
                    if (c == '{' && (!string(text) || !expect(':')))
                        return false;
                    continue; // the first value inside
                }
            } else if (c == '"') {
                if (!string(text))
                    return false;
            } else if (c == 't' || c == 'f' || c == 'n') {
                if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null"))
                    return fail(), false;
            } else {
                std::string_view ignored;
                if (!number(ignored))
                    return false;
            }
            // After a value: the next one in its container, or the container's end.
            for (;;) {
                if (depth == 0)
                    return !failed_;
                const bool object = kinds_[static_cast<std::size_t>(depth - 1)];
                if (take(',')) {
                    if (object && (!string(text) || !expect(':')))
                        return false;
                    break;
                }
                if (!take(object ? '}' : ']'))
                    return fail(), false;
                --depth;
            }
        }
    }

    // Members of an object: calls `member(key)` for each, which must read the value.
    // The key is a view that holds until the value is read.
    template <typename F> bool members(F&& member) {
        if (!expect('{'))
            return false;
        if (take('}'))
            return true;
        std::string_view key;
        do {
            if (!string(key, keySpare_))
                return fail(), false;
            // A refill moves the buffer's bytes: a key in the buffer is kept apart from them unless
            // its colon follows at once.
            if (at_ < end_ && data_[at_] == ':') {
                ++at_;
            } else {
                if (key.data() != keySpare_.data()) {
                    keySpare_.assign(key);
                    key = keySpare_;
                }
                if (!expect(':'))
                    return false;
            }
            if (!member(key))
                return fail(), false;
        } while (take(','));
        return expect('}');
    }
    // Elements of an array: calls `element()` for each, which must read it.
    template <typename F> bool elements(F&& element) {
        if (!expect('['))
            return false;
        if (take(']'))
            return true;
        do {
            if (!element())
                return fail(), false;
        } while (take(','));
        return expect(']');
    }

    bool atEnd() { return peek() == 0 && !failed_; }

private:
    bool fill() {
        if (eof_ || failed_)
            return false;
        // Everything before at_ is used up.
        std::size_t kept = end_ - at_;
        std::memmove(owned_.get(), owned_.get() + at_, kept);
        at_ = 0;
        end_ = kept;
        while (end_ < bufferSize) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize - end_, fileEnd_ - filePos_));
            if (want == 0) {
                eof_ = true;
                break;
            }
            const ssize_t got = ::pread(fd_, owned_.get() + end_, want, static_cast<off_t>(filePos_));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return fail(), false;
            if (got == 0) {
                eof_ = true;
                break;
            }
            end_ += static_cast<std::size_t>(got);
            filePos_ += static_cast<std::uint64_t>(got);
            break;
        }
        return end_ > at_;
    }

    bool literal(std::string_view word) {
        for (const char c : word) {
            if (at_ >= end_ && !fill())
                return false;
            if (data_[at_] != c)
                return false;
            ++at_;
        }
        return true;
    }

    bool escape(std::string& out) {
        if (at_ >= end_ && !fill())
            return false;
        const char c = data_[at_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u': {
            std::uint32_t code = 0;
            if (!hex4(code))
                return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
                std::uint32_t low = 0;
                if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                return false;
            }
            appendUTF8(out, code);
            return true;
        }
        default:
            return false;
        }
    }

    bool hex4(std::uint32_t& code) {
        for (int i = 0; i < 4; ++i) {
            if (at_ >= end_ && !fill())
                return false;
            const char c = data_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    static void appendUTF8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Up to the next quote, backslash or control character.
    static const char* plainRun(const char* from, const char* limit) {
        while (from < limit && *from != '"' && *from != '\\' && static_cast<unsigned char>(*from) >= 0x20)
            ++from;
        return from;
    }

    static bool validNumber(std::string_view t) {
        bool integral = false;
        return !t.empty() && jsonNumberEnd(t, 0, integral) == t.size();
    }

    int fd_ = -1; // borrowed, not owned: several readers share one open file, each at its own offsets
    std::unique_ptr<char[]> owned_;
    std::uint64_t filePos_ = 0, fileEnd_ = UINT64_MAX;
    const char* data_ = nullptr;
    std::size_t at_ = 0, end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    std::string scratch_, keySpare_;
    std::array<bool, depthLimit> kinds_{}; // while skipping: whether each open container is an object
};

} // namespace

namespace {

bool decodeRecord(Reader& in, RecentTexts& recent, std::string& spare, Record& r) {
    unsigned seen = 0;
    std::string_view text;
    const bool read = in.members([&](std::string_view key) {
        bool ok = true;
        if (key == "time") {
            double time = 0;
            ok = in.real(time);
            const double millis = std::round((time + referenceEpoch) * 1000.0);
            // Within what a time point holds (about 292 years either side of 1970).
            if (ok && !(std::fabs(millis) < maxMillis))
                ok = false;
            if (ok)
                r.time = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
                    std::chrono::milliseconds(static_cast<std::int64_t>(millis))));
            seen |= 1u << 0;
        } else if (key == "model") {
            ok = in.string(text, spare);
            if (ok)
                r.model = recent.model(text);
            seen |= 1u << 1;
        } else if (key == "input") {
            ok = in.integer(r.input);
            seen |= 1u << 2;
        } else if (key == "output") {
            ok = in.integer(r.output);
            seen |= 1u << 3;
        } else if (key == "cacheWrite5m") {
            ok = in.integer(r.cacheWrite5m);
            seen |= 1u << 4;
        } else if (key == "cacheWrite1h") {
            ok = in.integer(r.cacheWrite1h);
            seen |= 1u << 5;
        } else if (key == "cacheRead") {
            ok = in.integer(r.cacheRead);
            seen |= 1u << 6;
        } else if (key == "fast") {
            ok = in.boolean(r.fast);
            seen |= 1u << 7;
        } else if (key == "project") {
            ok = in.string(text, spare);
            if (ok)
                r.project = recent.project(text);
            seen |= 1u << 8;
        } else if (key == "session") {
            ok = in.string(text, spare);
            if (ok)
                r.session = recent.session(text);
            seen |= 1u << 9;
        } else {
            ok = in.skip();
        }
        return ok;
    });
    return read && seen == (1u << 10) - 1; // every key is required
}

// One transcript's entry.
bool decodeFile(Reader& in, RecentTexts& recent, std::string& text, UsageScanner::FileState& state) {
    bool haveOffset = false, haveRecords = false, haveKeys = false, keysReadable = true;
    std::vector<std::uint64_t> keys;
    std::optional<std::uint64_t> searched, device, inode, tail;
    std::optional<std::int64_t> mtime;
    std::optional<bool> marked;
    std::size_t count = 0;
    std::vector<Record> block;
    const auto seal = [&] {
        if (!block.empty()) {
            block.shrink_to_fit();
            state.blocks.push_back(std::make_shared<const std::vector<Record>>(std::move(block)));
        }
        block = {};
    };
    // An optional member: a value of another type reads as absent, as the older decoder had it.
    const auto optionalUnsigned = [&](std::optional<std::uint64_t>& out) {
        const char c = in.peek();
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::string_view t;
            std::uint64_t v = 0;
            if (!in.number(t))
                return false;
            if (Reader::plainUnsigned(t, v))
                out = v;
            return true;
        }
        return in.skip();
    };
    const bool read = in.members([&](std::string_view key) {
        if (key == "offset") {
            haveOffset = true;
            return in.unsignedInteger(state.offset);
        }
        if (key == "records") {
            haveRecords = true;
            return in.elements([&] {
                if (block.size() == UsageScanner::blockRecords)
                    seal();
                Record r;
                if (!decodeRecord(in, recent, text, r))
                    return false;
                block.push_back(std::move(r));
                ++count;
                return true;
            });
        }
        if (key == "keys") {
            haveKeys = true;
            if (in.peek() != '[')
                return keysReadable = false, in.skip();
            return in.elements([&] {
                std::optional<std::uint64_t> k;
                if (!optionalUnsigned(k))
                    return false;
                keys.push_back(k.value_or(0));
                return true;
            });
        }
        if (key == "searched")
            return optionalUnsigned(searched);
        if (key == "device")
            return optionalUnsigned(device);
        if (key == "inode")
            return optionalUnsigned(inode);
        if (key == "tail")
            return optionalUnsigned(tail);
        if (key == "mtime") {
            const char c = in.peek();
            if (c == '-' || (c >= '0' && c <= '9')) {
                std::int64_t v = 0;
                std::string_view t;
                if (!in.number(t))
                    return false;
                if (Reader::plainInteger(t, v))
                    mtime = v;
                return true;
            }
            return in.skip();
        }
        if (key == "marked") {
            const char c = in.peek();
            if (c == 't' || c == 'f') {
                bool v = false;
                if (!in.boolean(v))
                    return false;
                marked = v;
                return true;
            }
            return in.skip();
        }
        return in.skip();
    });
    if (!read || !haveOffset || !haveRecords)
        return false;
    seal();
    state.replies.assign(count, 0);
    if (haveKeys && keysReadable && keys.size() == count)
        state.replies = std::move(keys);
    state.searched = state.offset;
    // Where the file was read and what it was; a cache written without them leaves the transcript
    // to be read again.
    if (searched && *searched >= state.offset && marked && device && inode && mtime && tail) {
        state.searched = *searched;
        state.marked = *marked;
        state.device = *device;
        state.inode = *inode;
        state.mtimeNanos = *mtime;
        state.tail = *tail;
        state.identified = true;
    }
    return true;
}

std::optional<UsageScanner::Store> decodeStore(Reader& in) {
    UsageScanner::Store store;
    std::optional<std::int64_t> version;
    bool haveFiles = false;
    RecentTexts recent;
    std::string text, path;
    const bool read = in.members([&](std::string_view key) {
        if (key == "version") {
            std::int64_t v = 0;
            if (!in.integer(v))
                return false;
            version = v;
            // Another version is not read further.
            return v == 1;
        }
        if (key == "files") {
            haveFiles = true;
            if (!in.expect('{'))
                return false;
            if (in.take('}'))
                return true;
            do {
                if (!in.string(path) || !in.expect(':'))
                    return false;
                UsageScanner::FileState state;
                if (!decodeFile(in, recent, text, state))
                    return false;
                store.files.insert_or_assign(path, std::move(state));
            } while (in.take(','));
            return in.expect('}');
        }
        return in.skip();
    });
    if (!read || !in.atEnd() || version != 1 || !haveFiles)
        return std::nullopt;
    return store;
}

} // namespace

std::optional<UsageScanner::Store> UsageCache::decode(std::string_view text) {
    Reader in(text);
    return decodeStore(in);
}

namespace {

// How this program writes the cache: one transcript a line after this header.
constexpr std::string_view linesHeader = "{\"version\":1,\"layout\":\"lines\",\"files\":{\n";

// The entries in [begin, end) of a cache in that layout, each `"path":{...}` followed by "," and
// a newline, the file's last one by a newline and "}}".
bool decodeEntries(int fd, std::uint64_t begin, std::uint64_t end, bool last,
                   std::vector<std::pair<std::string, UsageScanner::FileState>>& out) {
    Reader in(fd, begin, end);
    RecentTexts recent;
    std::string text, path;
    for (;;) {
        UsageScanner::FileState state;
        if (!in.string(path) || !in.expect(':') || !decodeFile(in, recent, text, state))
            return false;
        out.emplace_back(path, std::move(state));
        if (!in.take(','))
            return last && in.expect('}') && in.expect('}') && in.atEnd();
        if (in.peek() == 0)
            return !last && !in.failed();
    }
}

// The store of a big cache in the lines layout, its parts decoded by several threads; none when
// it is not in that layout (or is not a cache at all).
std::optional<UsageScanner::Store> decodeInParts(int fd, std::uint64_t size) {
    constexpr std::uint64_t leastPart = 8u << 20;
    const unsigned threads = coreThreads(8);
    const std::uint64_t parts = std::min<std::uint64_t>(threads, size / leastPart);
    if (parts < 2)
        return std::nullopt;
    char head[linesHeader.size()];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::string_view(head, sizeof head) != linesHeader)
        return std::nullopt;
    // Cuts just after newlines, which in this layout end entries only.
    std::vector<std::uint64_t> cuts{linesHeader.size()};
    char buffer[64 << 10];
    for (std::uint64_t k = 1; k < parts; ++k) {
        std::uint64_t at = std::max(cuts.back(), size * k / parts);
        std::optional<std::uint64_t> cut;
        while (!cut && at < size) {
            const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
            if (got <= 0)
                return std::nullopt;
            if (const void* nl = std::memchr(buffer, '\n', static_cast<std::size_t>(got)))
                cut = at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buffer) + 1;
            at += static_cast<std::uint64_t>(got);
        }
        if (!cut || *cut + 3 >= size)
            break;
        if (*cut > cuts.back())
            cuts.push_back(*cut);
    }
    cuts.push_back(size);
    const std::size_t n = cuts.size() - 1;
    std::vector<std::vector<std::pair<std::string, UsageScanner::FileState>>> decoded(n);
    std::vector<char> ok(n, 0);
    parallelFor(n, static_cast<unsigned>(n), [&](std::size_t i, unsigned) {
        ok[i] = decodeEntries(fd, cuts[i], cuts[i + 1], i + 1 == n, decoded[i]);
    });
    UsageScanner::Store store;
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!ok[i])
            return std::nullopt;
        total += decoded[i].size();
    }
    store.files.reserve(total);
    for (auto& part : decoded)
        for (auto& [path, state] : part)
            store.files.insert_or_assign(std::move(path), std::move(state));
    return store;
}

} // namespace

std::optional<UsageScanner::Store> UsageCache::read(const std::filesystem::path& file) {
    // Our own file, and it grows with the records of 40 days. Opened without waiting (a FIFO put
    // in its place must not hang the start), read only when the opened file is a regular one
    // within the limit whose first bytes begin an object, and decoded as it is read: a big one
    // in the layout this program writes by several threads, any other in one pass.
    const UniqueFd opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened)
        return std::nullopt;
    const int fd = opened.get();
    struct stat st {};
    char head[64];
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= cacheReadLimit)
        while ((got = ::pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
        }
    std::optional<UsageScanner::Store> store;
    if (got > 0 && looksLikeCache(std::string_view(head, static_cast<std::size_t>(got)))) {
        store = decodeInParts(fd, static_cast<std::uint64_t>(st.st_size));
        if (!store) {
            Reader in(fd);
            store = decodeStore(in);
        }
    }
    return store;
}

} // namespace ambervale::usage
