#pragma once
// The "key file" format of freedesktop.org files (desktop entries, autostart entries, .trashinfo
// files): groups opened by a "[Name]" line, each holding "Key=Value" lines.

#include <map>
#include <string>
#include <string_view>

namespace ambervale::platform {

// The keys of group `group` in `text`, with their values as written (no escapes undone). Blank lines
// and "#" comments are skipped, a carriage return before the line feed is ignored, spaces and tabs
// around a line, a key and a value are dropped, and a line without "=" is skipped. When a key appears
// twice in the group, the first counts. Nothing when the group is missing.
std::map<std::string, std::string, std::less<>> keyFileGroup(std::string_view text, std::string_view group);

} // namespace ambervale::platform
