/*
 * Turns newline-separated JSON transcripts into usage records and hands them to a LineSink. A byte
 * search picks out the lines that hold the quoted marker, and just those reach the JSON parser; a
 * line that lacks a needed field or cannot be parsed is dropped silently. LineReader walks a file
 * in blocks with pread: whole lines are parsed inside the block buffer, while a line that crosses
 * blocks is followed by a flag and its last few bytes, then read again whole once its newline
 * turns up. The progress it returns is the state a later call resumes from, so an unfinished last
 * line waits until it is complete.
 */
#include "core/usage/TranscriptLines.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ambervale::usage {

namespace {

// The quotes belong to the marker. The vector searches test its first two bytes, a quote and a
// "u", so a change of this text must change them too.
constexpr std::string_view marker = "\"usage\"";

#if defined(__x86_64__)
// Candidates 32 bytes at a time, where the processor has AVX2; returns where it stopped looking.
__attribute__((target("avx2"))) const char* findMarkerWide(const char* at, const char* last, const char** hit) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i u = _mm256_set1_epi8('u');
    // A round tests 32 starting places, at to at + 31, and the bound keeps all of them at or
    // before `last`. The second load reads one byte further, up to last + 1, which is still inside
    // the text because the marker is longer than one byte.
    for (; at + 32 <= last + 1; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        // Bit k is set when byte k is a quote and byte k + 1 is a "u".
        auto mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, quote), _mm256_cmpeq_epi8(b, u))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (std::memcmp(at + bit, marker.data(), marker.size()) == 0) {
                *hit = at + bit;
                return at;
            }
            // Clears the lowest set bit, so candidates are checked from left to right and the
            // first match wins.
            mask &= mask - 1;
        }
    }
    // Every starting place before the returned one is ruled out; the caller goes on from there
    // with the narrower searches.
    return at;
}

// findMarkerWide is compiled for AVX2 whatever the build's target is, so it may run only when this
// is true; elsewhere its instructions would be illegal.
const bool haveAVX2 = __builtin_cpu_supports("avx2");
#endif

// The first "usage" marker in [from, to), or null. Most of a transcript is long text in which a
// quote followed by a "u" is rare: candidates are found many bytes at a time and then checked.
const char* findMarker(const char* from, const char* to) {
    // Without this test `last` would lie before `from`.
    if (to - from < static_cast<std::ptrdiff_t>(marker.size()))
        return nullptr;
    const char* const last = to - marker.size(); // the last place the marker can begin
#if defined(__x86_64__)
    if (haveAVX2) {
        const char* hit = nullptr;
        from = findMarkerWide(from, last, &hit);
        if (hit)
            return hit;
    }
#endif
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i u = _mm_set1_epi8('u');
    const char* at = from;
    // The same scheme with 16 starting places a round. After the wide search it has at most 31
    // places left to look at.
    for (; at + 16 <= last + 1; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        auto mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(b, u))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (std::memcmp(at + bit, marker.data(), marker.size()) == 0)
                return at + bit;
            mask &= mask - 1;
        }
    }
    from = at;
#endif
    // Covers the places too few for a full vector round, or the whole range where there is no
    // SSE2.
    const void* hit = memmem(from, static_cast<std::size_t>(to - from), marker.data(), marker.size());
    return static_cast<const char*>(hit);
}

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `at`, with its own bounds check. On false `value` may hold
// a partial number. There is no overflow check: callers here ask for at most four digits.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// A token count: a JSON number taken as an integer, the fraction cut off. Absent, not a number,
// not finite or outside the 64-bit range: 0.
std::int64_t count(const simdjson::dom::object& object, std::string_view key) {
    simdjson::dom::element value;
    if (object[key].get(value))
        return 0;
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        return value.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64:
        return 0; // above the signed range
    case simdjson::dom::element_type::DOUBLE: {
        // The range is checked before the cast because converting a double outside the 64-bit
        // range is undefined. 12.9 gives 12.
        const double d = value.get_double().value_unsafe();
        // -2^63 is representable; 2^63 is not.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return 0;
        return static_cast<std::int64_t>(d);
    }
    default:
        return 0;
    }
}

// The view points into the parser's own buffer, so it holds only until that parser's next parse.
std::string_view stringOr(const simdjson::dom::object& object, std::string_view key, std::string_view fallback = {}) {
    std::string_view out;
    if (object[key].get_string().get(out))
        return fallback;
    return out;
}

// The last path component of a working folder, a trailing "/" ignored; "?" for none.
std::string_view projectOf(std::string_view cwd) {
    if (cwd.empty())
        return "?";
    // Stops at one character, so "//" becomes "/" and not an empty name. "/home/x/" becomes
    // "/home/x", which gives "x".
    while (cwd.size() > 1 && cwd.back() == '/')
        cwd.remove_suffix(1);
    if (cwd == "/")
        return "/";
    const auto slash = cwd.rfind('/');
    return slash == std::string_view::npos ? cwd : cwd.substr(slash + 1);
}

// The line with every number that is valid JSON but beyond what the parser holds (integers
// outside the 64-bit ranges, decimals beyond the double range) written as 0, padded to the same
// length. Such a count counts 0; the rest of the reply stays.
bool numbersInRange(std::string_view line, std::string& out) {
    // Returns whether anything was replaced; on false a second parse would meet the same error.
    // Strings are stepped over so that digits in text stay as they are.
    out.assign(line);
    bool changed = false;
    bool inString = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (inString) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9'))
            continue;
        bool integral = false;
        const std::size_t end = jsonNumberEnd(out, i, integral);
        // Not a well-formed JSON number: left as it is for the parser to refuse.
        if (end == i)
            continue;
        const std::string token = out.substr(i, end - i);
        bool fits = true;
        if (integral) {
            std::int64_t signedValue;
            std::uint64_t unsignedValue;
            const char* first = token.data();
            const char* last = token.data() + token.size();
            // An integer fits when either the signed or the unsigned 64-bit range holds it.
            // 99999999999999999999 fits neither and becomes "0" and 19 spaces.
            fits = std::from_chars(first, last, signedValue).ec == std::errc() ||
                   std::from_chars(first, last, unsignedValue).ec == std::errc();
        } else {
            // strtod sets errno on a range error but does not clear it, so an older value would be
            // mistaken for one.
            errno = 0;
            const double value = std::strtod(token.c_str(), nullptr);
            fits = std::isfinite(value) && errno != ERANGE;
            if (!fits && value == 0) // below the smallest double: the parser reads 0 itself
                fits = true;
        }
        if (!fits) {
            out[i] = '0';
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, out.begin() + static_cast<std::ptrdiff_t>(end),
                      ' ');
            changed = true;
        }
        // The loop's own increment then lands just after the number.
        i = end - 1;
    }
    return changed;
}

// Decodes one line that holds the marker; `padded` bytes after the line are readable.
void parseLine(simdjson::dom::parser& parser, RecentTexts& recent, const char* line, std::size_t length, bool padded,
               LineSink& sink) {
    simdjson::dom::element doc;
    // With padding behind the line the parser works on it in place; otherwise it first copies the
    // line into a padded buffer of its own.
    simdjson::error_code error = padded
                                     ? parser.parse(reinterpret_cast<const std::uint8_t*>(line), length, false).get(doc)
                                     : parser.parse(line, length, true).get(doc);
    if (error == simdjson::NUMBER_ERROR) {
        std::string mended;
        if (!numbersInRange(std::string_view(line, length), mended))
            return;
        // Parsed elements refer to the parser's buffers and not to the input, so `doc` outlives
        // `mended`.
        error = parser.parse(mended).get(doc);
    }
    if (error)
        return;
    // The marker shows only that the quoted word occurs somewhere in the line, so the object must
    // still be found at message.usage. In simdjson a get() that yields a true value has failed.
    simdjson::dom::object root, message, usage;
    if (doc.get_object().get(root) || root["message"].get_object().get(message) ||
        message["usage"].get_object().get(usage))
        return;
    std::string_view model;
    if (message["model"].get_string().get(model) || !model.starts_with("claude"))
        return;
    std::string_view stamp;
    if (root["timestamp"].get_string().get(stamp))
        return;
    const auto time = parseTranscriptTime(stamp);
    if (!time)
        return;

    UsageRecord record;
    record.time = *time;
    record.model = recent.model(model);
    record.input = count(usage, "input_tokens");
    record.output = count(usage, "output_tokens");
    record.cacheRead = count(usage, "cache_read_input_tokens");
    simdjson::dom::object creation;
    // When the breakdown object exists, the flat total is not read, so nothing is counted twice.
    // Without it the whole total counts as a 5-minute write: a flat 120 gives cacheWrite5m 120 and
    // cacheWrite1h 0.
    if (!usage["cache_creation"].get_object().get(creation)) {
        record.cacheWrite5m = count(creation, "ephemeral_5m_input_tokens");
        record.cacheWrite1h = count(creation, "ephemeral_1h_input_tokens");
    } else {
        record.cacheWrite5m = count(usage, "cache_creation_input_tokens");
    }
    record.fast = stringOr(usage, "speed") == "fast";
    record.project = recent.project(projectOf(stringOr(root, "cwd")));
    record.session = recent.session(stringOr(root, "sessionId"));

    // 0 means that the line has no message id. Lines with the same message id and request id get
    // the same number.
    std::uint64_t reply = 0;
    std::string_view id;
    if (!message["id"].get_string().get(id)) {
        reply = stableHash(id);
        // The separator keeps the pair "ab", "c" apart from "a", "bc", which would otherwise hash
        // alike.
        reply = stableHash("|", reply);
        reply = stableHash(stringOr(root, "requestId"), reply);
        // 0 is taken for "no id", so a real hash of 0 is moved to 1.
        if (reply == 0)
            reply = 1;
    }
    sink.accept(std::move(record), reply);
}

// Every marked line of a region of whole lines [begin, end): `end` is just after a newline or the
// end of the text. Lines over maxLineLength are skipped and counted in `skipped`.
void parseMarked(simdjson::dom::parser& parser, RecentTexts& recent, const char* begin, const char* end,
                 const char* bufferEnd, LineSink& sink, std::uint64_t& skipped) {
    const char* at = begin;
    while (at < end) {
        const char* hit = findMarker(at, end);
        if (!hit)
            return;
        const char* h = static_cast<const char*>(hit);
        // `at` is at the start of a line, so when no newline lies between it and the hit, the line
        // begins at `at`.
        const void* before = memrchr(at, '\n', static_cast<std::size_t>(h - at));
        const char* lineStart = before ? static_cast<const char*>(before) + 1 : at;
        const void* after = memchr(h, '\n', static_cast<std::size_t>(end - h));
        const char* lineEnd = after ? static_cast<const char*>(after) : end;
        const auto length = static_cast<std::size_t>(lineEnd - lineStart);
        if (length > maxLineLength) {
            ++skipped;
        } else {
            // Measured against the end of the readable buffer, not of the region: bytes of later
            // lines serve as padding too.
            const bool padded = static_cast<std::size_t>(bufferEnd - lineEnd) >= simdjson::SIMDJSON_PADDING;
            parseLine(parser, recent, lineStart, length, padded, sink);
        }
        // Goes past the whole line, so a line with several markers is parsed once. For a last line
        // without a newline this is one past `end`, which ends the loop.
        at = lineEnd + 1;
    }
}

} // namespace

// Follows the JSON number grammar and returns the place after the number, or `at` when none is
// well formed there. "-12.5e3," from 0 gives 7 with `integral` false, and "1." gives 0. `integral`
// means something only when the result differs from `at`.
std::size_t jsonNumberEnd(std::string_view text, std::size_t at, bool& integral) {
    std::size_t i = at;
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (!digit(i))
        return at;
    // JSON allows no digits after a leading zero, so "007" ends after its first 0.
    if (text[i] == '0')
        ++i;
    else
        while (digit(i))
            ++i;
    integral = true;
    if (i < text.size() && text[i] == '.') {
        if (!digit(i + 1))
            return at;
        integral = false;
        for (++i; digit(i); ++i) {
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is tried with a separate index because a digit must follow "e" and the
        // optional sign before any of it counts.
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            ++k;
        if (!digit(k))
            return at;
        integral = false;
        for (i = k; digit(i); ++i) {
        }
    }
    return i;
}

// Neighbouring records often repeat a text, so one value is kept and replaced only when the text
// changes. The reference is to that slot: a later call with another text changes what it shows.
const SharedText& RecentTexts::reuse(SharedText& last, std::string_view text) {
    if (last.view() != text)
        last = SharedText(text);
    return last;
}

const SharedText& RecentTexts::model(std::string_view text) {
    // Looks through a small fixed set of known texts; unused slots are empty and are passed over.
    for (const SharedText& known : models_)
        if (!known.empty() && known.view() == text)
            return known;
    // When nothing matches, slots are filled and later overwritten in turn, so the oldest entry
    // goes first, however often it was used.
    SharedText& slot = models_[nextModel_++ % models_.size()];
    slot = SharedText(text);
    return slot;
}

// The running value is the whole state, so a result passed as the next seed continues the hash as
// if the two texts were joined. The unsigned char keeps bytes above 127 from being sign-extended,
// and the multiplication wraps at 64 bits.
std::uint64_t stableHash(std::string_view bytes, std::uint64_t seed) {
    std::uint64_t h = seed;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::optional<TimePoint> parseTranscriptTime(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS.f+ then Z or ±HH:MM
    int year, month, day, hour, minute, second;
    // The size test comes before the first direct index, so places up to 19 exist from there on.
    // At least one character must still follow the dot.
    if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
        !digits(t, 8, 2, day) || t[10] != 'T' || !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) ||
        t[16] != ':' || !digits(t, 17, 2, second) || t[19] != '.')
        return std::nullopt;
    std::size_t at = 20;
    int millis = 0, fractionDigits = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
        // Digits past the third are cut off, not rounded: ".123987" gives 123.
        if (fractionDigits < 3)
            millis = millis * 10 + (t[at] - '0');
        ++fractionDigits;
        ++at;
    }
    if (fractionDigits == 0)
        return std::nullopt;
    // Fills up a short fraction: ".5" gives 500.
    for (int i = fractionDigits; i < 3; ++i)
        millis *= 10;
    int offsetMinutes = 0;
    if (at < t.size() && t[at] == 'Z') {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        int oh, om;
        if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-03:30" is -210. The offset is subtracted
        // below, so 12:00 at +02:00 becomes 10:00 UTC.
        offsetMinutes = (oh * 60 + om) * (t[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Any text after the zone makes the time invalid.
    if (at != t.size())
        return std::nullopt;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // Years a time point can hold (it counts nanoseconds since 1970 in 64 bits).
    if (!ymd.ok() || year < 1700 || year > 2200 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const auto instant =
        sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis) - minutes(offsetMinutes);
    return time_point_cast<TimePoint::duration>(instant);
}

struct LineReader::Impl {
    // The extra bytes behind the block let even a line at its very end be parsed in place.
    explicit Impl(std::size_t size) : blockSize(size), buffer(new char[size + simdjson::SIMDJSON_PADDING]) {}
    std::size_t blockSize;
    std::unique_ptr<char[]> buffer;
    simdjson::dom::parser parser;
    RecentTexts recent;
    std::string longLine; // a marked line that spans blocks, read again whole
    std::uint64_t skipped = 0;
};

LineReader::LineReader(std::size_t blockSize) : impl_(std::make_unique<Impl>(blockSize)) {}
// Defined here because destroying impl_ needs the complete Impl.
LineReader::~LineReader() = default;

// Adds up over all read() calls of this reader; nothing sets it back.
std::uint64_t LineReader::skippedLines() const {
    return impl_->skipped;
}

namespace {

// Reads exactly `length` bytes at `at`; false when the file ends or fails first.
bool readAt(int fd, char* into, std::size_t length, std::uint64_t at) {
    // pread may return fewer bytes than asked, so it is repeated until all are there. 0 means the
    // end of the file.
    std::size_t have = 0;
    while (have < length) {
        const ssize_t r = ::pread(fd, into + have, length - have, static_cast<off_t>(at + have));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        have += static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

// Handles the lines completed before `end` and returns where to go on. Progress has three parts:
// the start of the first unfinished line, how far that line was searched, and whether the marker
// was seen in it. The caller passes it back unchanged for the same file.
ReadProgress LineReader::read(int fd, ReadProgress from, std::uint64_t end, LineSink& sink) {
    char* const buf = impl_->buffer.get();
    const char* const bufEnd = buf + impl_->blockSize + simdjson::SIMDJSON_PADDING;
    std::uint64_t committed = from.offset;                    // just after the last newline handled
    std::uint64_t pos = std::max(from.searched, from.offset); // file position of buf[0]
    // A line that began earlier: whether the marker was seen in it, and the last bytes of it so far,
    // to find a marker that straddles two blocks.
    bool marked = committed < pos && from.marked;
    // One byte less than the marker is the most of it that can end a block without being a full
    // match.
    char tail[marker.size() - 1];
    std::size_t tailLength = 0;
    if (committed < pos && !marked) {
        // Progress does not carry the tail, so it is read again. A line begun at 100 and searched
        // to 103 gives 3 bytes, never any from the line before.
        tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(pos - committed, marker.size() - 1));
        if (!readAt(fd, tail, tailLength, pos - tailLength))
            return {committed, committed, false};
    }

    while (pos < end) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(impl_->blockSize, end - pos));
        const ssize_t got = ::pread(fd, buf, want, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR)
            continue;
        // At the end of the file or on an error the loop stops, and what was handled so far is
        // still returned.
        if (got <= 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        const char* begin = buf;
        const char* blockEnd = buf + n;

        // An open line exists exactly when `committed` is behind `pos`.
        if (committed < pos) { // continuing a line
            const void* nl = memchr(begin, '\n', n);
            const std::size_t head = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : n;
            if (!marked) {
                // Joins the ends on both sides of the block border: a tail ending in "us and a
                // block beginning with age" give the marker. Taking six bytes a side is enough for
                // any split of it.
                char seam[2 * (marker.size() - 1)];
                const std::size_t take = std::min(head, marker.size() - 1);
                std::memcpy(seam, tail, tailLength);
                std::memcpy(seam + tailLength, begin, take);
                marked =
                    memmem(seam, tailLength + take, marker.data(), marker.size()) || findMarker(begin, begin + head);
            }
            if (!nl) {
                // Keep the last bytes of the line so far: what is left of the old tail, then the block.
                char joined[2 * (marker.size() - 1)];
                // A block may be shorter than the tail. With 6 old bytes and 2 new ones, the last
                // 6 of the 8 are kept.
                const std::size_t take = std::min(n, marker.size() - 1);
                std::memcpy(joined, tail, tailLength);
                std::memcpy(joined + tailLength, blockEnd - take, take);
                const std::size_t total = tailLength + take;
                tailLength = std::min(total, marker.size() - 1);
                std::memcpy(tail, joined + total - tailLength, tailLength);
                pos += n;
                continue;
            }
            const std::uint64_t lineEnd = pos + head;
            const std::uint64_t length = lineEnd - committed;
            if (length > maxLineLength) {
                ++impl_->skipped;
            } else if (marked) {
                // Only a marked line is held whole, and only once its end is known.
                std::string& line = impl_->longLine;
                line.resize(length + simdjson::SIMDJSON_PADDING);
                // The earlier blocks are gone from the buffer, so the line is read from its start.
                // On failure it stays uncommitted and is searched afresh next time, while the
                // lines before it are not handed over again.
                if (!readAt(fd, line.data(), length, committed))
                    return {committed, committed, false};
                parseLine(impl_->parser, impl_->recent, line.data(), length, true, sink);
                line.clear();
                line.shrink_to_fit();
                // A parser sized for a long line keeps that size: start a small one.
                if (length > impl_->blockSize)
                    impl_->parser = simdjson::dom::parser{};
            }
            // Moves on for skipped and unmarked lines too, so they are not looked at again.
            committed = lineEnd + 1;
            begin = static_cast<const char*>(nl) + 1;
            marked = false;
            tailLength = 0;
        }

        // The rest of the block starts at a line start. Everything up to its last newline is whole
        // lines.
        const void* last =
            begin < blockEnd ? memrchr(begin, '\n', static_cast<std::size_t>(blockEnd - begin)) : nullptr;
        if (last) {
            const char* wholeEnd = static_cast<const char*>(last) + 1;
            parseMarked(impl_->parser, impl_->recent, begin, wholeEnd, bufEnd, sink, impl_->skipped);
            // wholeEnd is a place in the buffer; `pos` turns it into a file position.
            committed = pos + static_cast<std::uint64_t>(wholeEnd - buf);
            begin = wholeEnd;
        }
        if (begin < blockEnd) { // the start of a line that goes on
            const auto rest = static_cast<std::size_t>(blockEnd - begin);
            // Sets the flag and tail afresh for the new open line. Without a newline so far it is
            // not parsed, even if the file ends here.
            marked = findMarker(begin, blockEnd) != nullptr;
            tailLength = std::min(rest, marker.size() - 1);
            std::memcpy(tail, blockEnd - tailLength, tailLength);
        }
        pos += n;
    }
    return {committed, std::max(pos, committed), committed < pos && marked};
}

// Unlike read(), this also parses a last line that has no newline. Nothing past the block may be
// read, so lines near its end are copied for padding. The parser is kept per thread to reuse its
// buffers.
std::uint64_t LineReader::parseLines(std::string_view block, LineSink& sink) {
    thread_local simdjson::dom::parser parser;
    RecentTexts recent;
    std::uint64_t skipped = 0;
    parseMarked(parser, recent, block.data(), block.data() + block.size(), block.data() + block.size(), sink, skipped);
    return skipped;
}

} // namespace ambervale::usage
