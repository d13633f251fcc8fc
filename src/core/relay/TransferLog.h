#pragma once
// "relay-transfers.json" in the program's support folder (mode 0600): the transfers this computer
// has sent within the last 30 days, by transfer id, with the pair that asked and the number of pieces
// it uploaded. A "bring" is carried out once per transfer id: a sealed request that the relay hands
// out again (an old row posted anew) finds its id here and is not answered. The piece count tells the
// clean-up after "received" how many objects to remove.
//
// One caller at a time (the relay service, on its thread). The file is read once; each change is
// written at once, atomically, with the entries older than 30 days left out. A file that cannot be
// read or parsed counts as empty and is replaced at the next change; a write that fails keeps the
// change in memory, so a replay within this run is still refused.

#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/common/Time.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ambervale::relay {

class TransferLog {
public:
    static constexpr std::chrono::hours keepFor{24 * 30};
    // Entries kept per pair: the ids are the other computer's choice, so past this many its oldest
    // entry goes (a replay of that one is then carried out again, as a new "bring" would be).
    static constexpr std::size_t keptPerPair = 200;

    // "relay-transfers.json" in the support folder.
    static std::filesystem::path defaultFile();

    explicit TransferLog(std::filesystem::path file);

    // True, and recorded, when the id was not handled within `keepFor` before `now`; false for a repeat.
    // The pair's oldest entries beyond `keptPerPair` are dropped.
    bool claim(const std::string& transferID, const std::string& pairID, TimePoint now);
    // Records how many pieces the transfer uploaded; nothing for an id never claimed.
    void setPieces(const std::string& transferID, std::int64_t pieces);
    // The recorded piece count of a transfer sent under this pair; none when unknown.
    std::optional<std::int64_t> pieces(const std::string& transferID, const std::string& pairID) const;

    const std::filesystem::path& file() const { return file_; }
    // The last failed write, if any (for the logs and the tests).
    const std::optional<Error>& lastWriteError() const { return lastWriteError_; }

private:
    void save(TimePoint now);

    std::filesystem::path file_;
    Json entries_ = Json::object();
    std::optional<Error> lastWriteError_;
};

} // namespace ambervale::relay
