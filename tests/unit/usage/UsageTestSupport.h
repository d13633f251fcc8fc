/*
 * Builds single assistant rows of a transcript and ages the files that hold them. A test changes
 * the fields of Row that matter to it, passes the row to line and appends the returned text to a
 * file. setAge comes after the last write, since writing again would reset the modification time.
 */
#pragma once
// Transcript lines as Claude Code writes them (compact JSON, one per line), for the usage tests.

#include "core/common/Json.h"
#include "core/common/Time.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ambervale::testing {

struct Row {
    std::string timestamp = "2026-12-20T10:00:00.123Z";
    std::string model = "claude-sonnet-4-20250514";
    // An empty optional leaves the key out of the row altogether, rather than writing null.
    std::optional<std::string> messageID = "msg_1";
    std::optional<std::string> requestID = "req_1";
    std::string session = "s1";
    std::string cwd = "/home/u/proj";
    long long input = 10, output = 20, cacheCreation = 0, cacheRead = 0;
    // Written beside cacheCreation without changing it, so a test that wants 300 and 700 here to
    // agree with the total sets cacheCreation to 1000 itself.
    std::optional<std::pair<long long, long long>> cacheSplit; // 5m, 1h
    bool fast = false;
};

inline std::string line(const Row& r) {
    Json usage = {{"input_tokens", r.input},
                  {"output_tokens", r.output},
                  {"cache_creation_input_tokens", r.cacheCreation},
                  {"cache_read_input_tokens", r.cacheRead}};
    if (r.cacheSplit)
        usage["cache_creation"] = {{"ephemeral_5m_input_tokens", r.cacheSplit->first},
                                   {"ephemeral_1h_input_tokens", r.cacheSplit->second}};
    if (r.fast)
        usage["speed"] = "fast";
    Json message = {{"model", r.model}, {"role", "assistant"}, {"usage", usage}};
    if (r.messageID)
        message["id"] = *r.messageID;
    Json row = {{"type", "assistant"},
                {"timestamp", r.timestamp},
                {"sessionId", r.session},
                {"cwd", r.cwd},
                {"message", message}};
    if (r.requestID)
        row["requestId"] = *r.requestID;
    return row.dump() + "\n";
}

// Sets a file's modification time `days` days before now.
inline void setAge(const std::filesystem::path& file, double days) {
    // Fractions work: 0.5 days is 43200 seconds. The cast is needed because the file clock counts
    // in whole ticks.
    const auto when = std::filesystem::file_time_type::clock::now() -
                      std::chrono::duration_cast<std::filesystem::file_time_type::duration>(Seconds(days * 86400));
    std::filesystem::last_write_time(file, when);
}

} // namespace ambervale::testing
