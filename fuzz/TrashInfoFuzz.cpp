// A ".trashinfo" file, as file managers and other programs write them into a Trash.

#include "FuzzSupport.h"
#include "platform/linux/FreedesktopTrash.h"

using namespace ambervale;
using namespace ambervale::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes(data, size);
    if (auto info = TrashInfo::parse(input)) {
        // What we write for an item reads back as the same original path.
        auto again = TrashInfo::parse(TrashInfo{info->path, "2025-01-02T03:04:05"}.format());
        fuzz::require(again.has_value() && again->path == info->path);
    }
    fuzz::require(decodeTrashPath(encodeTrashPath(input)) == input);
    return 0;
}
