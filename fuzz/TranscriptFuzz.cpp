// Claude Code's transcript lines, as the usage scan reads them.

#include "FuzzSupport.h"
#include "core/usage/UsageScanner.h"

using namespace ambervale;
using namespace ambervale::usage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);
    const auto records = UsageScanner::parse(text);
    // A reply already held is never counted again.
    std::unordered_set<std::uint64_t> held;
    for (const auto& record : records)
        held.insert(UsageScanner::recordKey(record));
    fuzz::require(UsageScanner::parse(text, held).empty());
    return 0;
}
