// The group reader of freedesktop.org key files (desktop entries, autostart entries, .trashinfo
// files), which other programs and the user write: each group the text opens, and the groups we read.
// What it finds holds no line break and no space around a key or value, and a group written back
// from it reads as the same keys.

#include "FuzzSupport.h"
#include "platform/linux/KeyFile.h"

#include <set>

using namespace ambervale;
using namespace ambervale::platform;

namespace {

bool spaceAround(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    return !text.empty() && (space(text.front()) || space(text.back()));
}

void check(std::string_view text, const std::string& group) {
    const auto keys = keyFileGroup(text, group);
    std::string written = "[" + group + "]\n";
    bool writable = group.find_first_of("\r\n") == std::string::npos;
    for (const auto& [key, value] : keys) {
        fuzz::require(key.find_first_of("\n=") == std::string::npos && value.find('\n') == std::string::npos);
        fuzz::require(!spaceAround(key) && !spaceAround(value));
        fuzz::require(key.empty() || (key.front() != '#' && key.front() != '['));
        // A writer escapes a carriage return that ends a value ("\r"); this one is written as read.
        if (!value.empty() && value.back() == '\r')
            writable = false;
        written += key + "=" + value + "\n";
    }
    if (writable)
        fuzz::require(keyFileGroup(written, group) == keys);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);
    std::set<std::string> groups{"Desktop Entry", "Trash Info"};
    for (std::size_t open = text.find('['); open != std::string_view::npos && groups.size() < 8;
         open = text.find('[', open + 1)) {
        const std::size_t close = text.find(']', open);
        if (close == std::string_view::npos)
            break;
        groups.emplace(text.substr(open + 1, close - open - 1));
    }
    for (const auto& group : groups)
        check(text, group);
    return 0;
}
