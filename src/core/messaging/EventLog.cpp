#include "core/messaging/EventLog.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/messaging/Texts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ambervale::messaging {

namespace fs = std::filesystem;

namespace {

// Length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0 when it is not one.
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        point = (point << 6) | (byte(i) & 0x3F);
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

void appendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

// Appends `text`, indenting whatever follows a line break (LF, CR LF or a lone CR) by four spaces.
// Every other control character (C0 but tab, DEL, C1), the Unicode line and paragraph separators and
// bytes that are not UTF-8 are written as escapes ("\x1B", "\u2028", "\xFF"), so the log stays
// plain text that one line of a record cannot break or disguise.
void appendIndented(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') {
            out += c;
            const bool lineEnds = c == '\n' || i + 1 == text.size() || text[i + 1] != '\n';
            if (lineEnds)
                out += texts::logContinuation;
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(text.substr(i));
        if (length == 0) {
            appendHex(out, "\\x", byte, 2);
            ++i;
            continue;
        }
        if (length == 1) {
            if ((byte < 0x20 && c != '\t') || byte == 0x7F)
                appendHex(out, "\\x", byte, 2);
            else
                out += c;
            ++i;
            continue;
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const bool c1 = length == 2 && byte == 0xC2 && second >= 0x80 && second <= 0x9F;
        const bool separator =
            length == 3 && byte == 0xE2 && second == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
        if (c1)
            appendHex(out, "\\u", second, 4);
        else if (separator)
            appendHex(out, "\\u", 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u, 4);
        else
            out.append(text, i, length);
        i += length;
    }
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

EventLog::EventLog() : EventLog(paths().logsDir() / texts::logFileName) {}

EventLog::EventLog(fs::path file) : file_(std::move(file)) {}

std::string EventLog::record(const TrellEvent& event, const std::optional<std::string>& body) {
    std::string out = formatISO8601(event.date, false);
    out += " [";
    out += toString(event.kind);
    out += "] ";
    appendIndented(out, event.text);
    out += '\n';
    if (body) {
        out += texts::logBodyLead;
        appendIndented(out, *body);
        out += '\n';
    }
    return out;
}

bool EventLog::open(struct stat& st) const {
    const auto openFile = [&] { return ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); };
    fd_.reset(openFile());
    if (!fd_ && errno == ENOENT) {
        (void)createDirectories(file_.parent_path(), 0700);
        fd_.reset(openFile());
    }
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
        fd_.reset();
        return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

void EventLog::write(const TrellEvent& event, const std::optional<std::string>& body) const {
    // Every routed message writes a record, so the common case is one look at the path and one write:
    // the file stays open while the path names it, its size (other writers' records included) comes
    // from that look, and it is opened again only once it was moved aside, deleted or replaced.
    struct stat st {};
    const bool found = ::stat(file_.c_str(), &st) == 0;
    if (!fd_ || !found || st.st_dev != device_ || st.st_ino != inode_) {
        if (!open(st))
            return;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > rotationBytes) {
        fd_.reset();
        std::error_code ec;
        const fs::path older = fs::path(file_).replace_filename(texts::rotatedLogFileName);
        fs::remove(older, ec);
        fs::rename(file_, older, ec);
        if (!open(st))
            return;
    }
    (void)writeAll(fd_.get(), record(event, body));
}

} // namespace ambervale::messaging
