#include "core/messaging/EventLog.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/messaging/Texts.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace ambervale::messaging {

namespace fs = std::filesystem;

namespace {

// Appends `text`, indenting whatever follows a line break (LF, CR LF or a lone CR) by four spaces.
void appendIndented(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out += c;
        const bool lineEnds = c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
        if (lineEnds)
            out += texts::logContinuation;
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

void EventLog::write(const TrellEvent& event, const std::optional<std::string>& body) const {
    std::error_code ec;
    (void)createDirectories(file_.parent_path(), 0700);

    const auto size = fs::file_size(file_, ec);
    if (!ec && size > rotationBytes) {
        const fs::path older = fs::path(file_).replace_filename(texts::rotatedLogFileName);
        fs::remove(older, ec);
        fs::rename(file_, older, ec);
    }

    const std::string line = record(event, body);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)writeAll(fd, line);
    ::close(fd);
}

} // namespace ambervale::messaging
