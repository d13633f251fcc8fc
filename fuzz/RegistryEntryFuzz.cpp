// A session registry entry as another program may leave it in a sessions folder; one nested deeper
// than the JSON depth limit is never read.

#include "FuzzSupport.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/messaging/Registry.h"

#include <fstream>

using namespace ambervale;
using namespace ambervale::messaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path sessions = fuzz::scratchFolder() / "sessions";
    std::filesystem::create_directories(sessions);
    const std::filesystem::path file = sessions / "4242.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto read = Registry::readEntry(sessions, file);
    if (fuzz::nesting(fuzz::bytes(data, size)) > jsonDepthLimit)
        fuzz::require(!read);
    if (auto entry = std::move(read)) {
        (void)entry->record.id();
        (void)Registry::sortsBefore(*entry, *entry);
    }
    return 0;
}
