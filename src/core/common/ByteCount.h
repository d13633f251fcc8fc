#pragma once
// Byte counts as the system's file-size formatter writes them for people: decimal units (1 KB is
// 1,000 bytes), as many fraction digits as the unit warrants (none up to KB, one for MB, two from
// GB on) without trailing zeros, and "Zero KB" for nothing. Pure; any thread.

#include <cstdint>
#include <string>

namespace ambervale {

// 0 → "Zero KB", 1 → "1 byte", 999 → "999 bytes", 1,500 → "2 KB", 4,194,304 → "4.2 MB",
// 1,234,567,890 → "1.23 GB". A value that rounds to 1,000 of a unit is written in the next one
// (999,999 → "1 MB"). Negative counts are written as their magnitude with a leading "-".
std::string fileByteCount(std::int64_t bytes);

} // namespace ambervale
