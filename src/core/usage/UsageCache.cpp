#include "core/usage/UsageCache.h"

#include "core/common/FileIO.h"

#include <simdjson.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double referenceEpoch = 978'307'200.0;

using Record = UsageRecord;

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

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
    appendString(out, r.model);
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
    appendString(out, r.project);
    out += ",\"session\":";
    appendString(out, r.session);
    out += '}';
}

bool integer(simdjson::dom::element e, std::int64_t& out) {
    return !e.get_int64().get(out);
}

bool decodeRecord(simdjson::dom::element e, Record& r) {
    simdjson::dom::object o;
    if (e.get_object().get(o))
        return false;
    double time;
    std::string_view model, project, session;
    bool fast;
    simdjson::dom::element v;
    if (o["time"].get(v) || v.get_double().get(time) || !std::isfinite(time))
        return false;
    if (o["model"].get_string().get(model) || o["project"].get_string().get(project) ||
        o["session"].get_string().get(session) || o["fast"].get_bool().get(fast))
        return false;
    if (o["input"].get(v) || !integer(v, r.input) || o["output"].get(v) || !integer(v, r.output) ||
        o["cacheWrite5m"].get(v) || !integer(v, r.cacheWrite5m) || o["cacheWrite1h"].get(v) ||
        !integer(v, r.cacheWrite1h) || o["cacheRead"].get(v) || !integer(v, r.cacheRead))
        return false;
    const double millis = std::round((time + referenceEpoch) * 1000.0);
    if (std::fabs(millis) > 9.0e15)
        return false;
    r.time = TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(millis))));
    r.model = std::string(model);
    r.project = std::string(project);
    r.session = std::string(session);
    r.fast = fast;
    return true;
}

} // namespace

std::string UsageCache::encode(const UsageScanner::Store& store) {
    std::string out;
    out += "{\"version\":";
    appendNumber(out, store.version);
    out += ",\"files\":{";
    bool firstFile = true;
    for (const auto& [path, state] : store.files) {
        if (!firstFile)
            out += ',';
        firstFile = false;
        appendString(out, path);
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
    out += "}}";
    return out;
}

std::optional<UsageScanner::Store> UsageCache::decode(std::string_view text) {
    return decode(simdjson::padded_string(text));
}

std::optional<UsageScanner::Store> UsageCache::decode(const simdjson::padded_string& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc))
        return std::nullopt;
    simdjson::dom::object root, files;
    std::int64_t version = 0;
    simdjson::dom::element v;
    if (doc.get_object().get(root) || root["version"].get(v) || !integer(v, version) || version != 1 ||
        root["files"].get_object().get(files))
        return std::nullopt;
    UsageScanner::Store store;
    store.files.reserve(files.size());
    for (auto [path, value] : files) {
        simdjson::dom::object file;
        simdjson::dom::array records;
        std::uint64_t offset = 0;
        if (value.get_object().get(file) || file["offset"].get_uint64().get(offset) ||
            file["records"].get_array().get(records))
            return std::nullopt;
        UsageScanner::FileState state;
        state.offset = offset;
        state.searched = offset;
        // Where the file was read and what it was; a cache written without them leaves the
        // transcript to be read again.
        std::uint64_t searched = 0, device = 0, inode = 0, tail = 0;
        std::int64_t mtime = 0;
        bool marked = false;
        if (!file["searched"].get_uint64().get(searched) && searched >= offset &&
            !file["marked"].get_bool().get(marked) && !file["device"].get_uint64().get(device) &&
            !file["inode"].get_uint64().get(inode) && !file["mtime"].get_int64().get(mtime) &&
            !file["tail"].get_uint64().get(tail)) {
            state.searched = searched;
            state.marked = marked;
            state.device = device;
            state.inode = inode;
            state.mtimeNanos = mtime;
            state.tail = tail;
            state.identified = true;
        }
        std::vector<Record> list;
        list.reserve(records.size());
        for (simdjson::dom::element e : records) {
            Record r;
            if (!decodeRecord(e, r))
                return std::nullopt;
            list.push_back(std::move(r));
        }
        state.replies.assign(list.size(), 0);
        simdjson::dom::array keys;
        if (!file["keys"].get_array().get(keys) && keys.size() == list.size()) {
            std::size_t i = 0;
            for (simdjson::dom::element k : keys) {
                std::uint64_t key = 0;
                state.replies[i++] = k.get_uint64().get(key) ? 0 : key;
            }
        }
        // Blocks of the usual size, so a later change copies one small block, not the transcript.
        for (std::size_t at = 0; at < list.size(); at += 4096) {
            const std::size_t to = std::min(list.size(), at + 4096);
            state.blocks.push_back(std::make_shared<const std::vector<Record>>(
                std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(at)),
                std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(to))));
        }
        store.files.emplace(std::string(path), std::move(state));
    }
    return store;
}

std::optional<UsageScanner::Store> UsageCache::read(const std::filesystem::path& file) {
    // Our own file, and it grows with the records of 40 days: far past the usual read limit for a
    // heavy user (a million records take about 250 MB). Opened without waiting (a FIFO put in its
    // place must not hang the start), read only when the opened file is a regular one within the
    // limit that begins as the cache does, straight into the parser's padded buffer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > cacheReadLimit || st.st_size < 2) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    simdjson::padded_string text(size);
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = ::pread(fd, text.data() + have, size - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
        // The first bytes say whether this is a cache at all, before the rest is read.
        if (have == static_cast<std::size_t>(got) && !looksLikeCache(std::string_view(text.data(), have)))
            break;
    }
    ::close(fd);
    if (have != size || !looksLikeCache(std::string_view(text.data(), have)))
        return std::nullopt;
    return decode(text);
}

} // namespace ambervale::usage
