// The usage cache "usage.json": our own file, but anything may have been put in its place.

#include "FuzzSupport.h"
#include "core/usage/UsageCache.h"

using namespace ambervale;
using namespace ambervale::usage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto store = UsageCache::decode(fuzz::bytes(data, size));
    if (!store)
        return 0;
    // What we write of a store reads back as the same store.
    const auto again = UsageCache::decode(UsageCache::encode(*store));
    fuzz::require(again.has_value() && again->files.size() == store->files.size());
    for (const auto& [path, state] : store->files) {
        const auto other = again->files.find(path);
        fuzz::require(other != again->files.end() && other->second.offset == state.offset &&
                      other->second.count() == state.count() && other->second.identified == state.identified);
        UsageRecords a, b;
        for (const auto& block : state.blocks)
            a.append(block);
        for (const auto& block : other->second.blocks)
            b.append(block);
        fuzz::require(a == b);
    }
    return 0;
}
