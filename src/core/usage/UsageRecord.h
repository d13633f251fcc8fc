#pragma once
// The usage of one assistant reply, read from a Claude Code transcript.

#include "core/common/Time.h"

#include <cstdint>
#include <string>

namespace ambervale::usage {

struct UsageRecord {
    TimePoint time;
    std::string model;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheWrite5m = 0;
    std::int64_t cacheWrite1h = 0;
    std::int64_t cacheRead = 0;
    bool fast = false;
    std::string project;
    std::string session;

    bool operator==(const UsageRecord&) const = default;
};

} // namespace ambervale::usage
