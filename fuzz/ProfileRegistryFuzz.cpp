// The profile registry file shared with the command-line tool: read as the program reads it, and each
// account it yields written back and read again unchanged (an entry without a creation time gets one
// when it is written). A file nested deeper than the JSON depth limit is never used.

#include "FuzzSupport.h"
#include "core/common/Json.h"
#include "core/profiles/ProfileRegistry.h"

#include <fstream>

using namespace ambervale;
using namespace ambervale::profiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)fuzz::scratchFolder();
    std::filesystem::create_directories(ProfileRegistry::directory());
    {
        std::ofstream out(ProfileRegistry::path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const bool corrupt = ProfileRegistry::isCorrupt();
    (void)ProfileRegistry::readProtection();
    if (fuzz::nesting(fuzz::bytes(data, size)) > jsonDepthLimit)
        fuzz::require(corrupt && ProfileRegistry::load().empty());
    for (const ClaudeProfile& profile : ProfileRegistry::load()) {
        auto again = ProfileRegistry::decode(ProfileRegistry::encode(profile));
        fuzz::require(again.has_value());
        ClaudeProfile expected = profile;
        if (!expected.createdAt)
            expected.createdAt = again->createdAt;
        fuzz::require(*again == expected);
    }
    return 0;
}
