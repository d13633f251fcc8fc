#pragma once
// The messaging service's event log: one record per event appended to "trell.log" in the program's
// log folder, with a single older generation "trell.log.1". A record is the UTC date, the kind in
// square brackets and the text on one line, optionally followed by an indented "text: " block with a
// message body. Every further line of a text or body is indented, so nothing written can pass for a
// record of its own. Writing never fails outwardly; an unwritable log only loses lines.

#include "core/common/UniqueFd.h"
#include "core/messaging/TrellEvent.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace ambervale::messaging {

class EventLog {
public:
    // A file grows past this many bytes before it is moved aside.
    static constexpr std::uintmax_t rotationBytes = 1'000'000;

    // The log in the program's log folder from the Paths table.
    EventLog();
    explicit EventLog(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Called from one thread at a time (the service queue). The file stays open between writes for as
    // long as the path still names it; one that was moved aside or deleted meanwhile is let go and the
    // record goes to the file now at the path, made when missing.
    void write(const TrellEvent& event, const std::optional<std::string>& body = std::nullopt) const;

    // The record exactly as `write` appends it.
    static std::string record(const TrellEvent& event, const std::optional<std::string>& body);

private:
    // Opens the file at the path (making its folder when missing), records which file it is and puts
    // its status in `st`.
    bool open(struct stat& st) const;

    std::filesystem::path file_;
    // The file last written, kept open, and its identity, so the next write needs no open.
    mutable UniqueFd fd_;
    mutable dev_t device_ = 0;
    mutable ino_t inode_ = 0;
};

} // namespace ambervale::messaging
