/*
 * Picks a name to show for this computer, falling back step by step. The pretty name from the
 * machine information text comes first, then the host name, then a fixed text, so the result is
 * never empty. An unreadable file and a file without a usable name take the same path.
 */
#include "platform/linux/ComputerName.h"

#include "core/common/FileIO.h"
#include "core/common/Text.h"

#include <climits>
#include <unistd.h>

namespace ambervale::platform {

namespace {

// One shell word: plain up to white space or "#", or quoted; escapes inside double quotes and
// outside quotes take the next character as it is.
std::string unquote(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Tested before the backslash case, because within single quotes a backslash is an
        // ordinary character.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out += c;
        } else if (c == '"' || c == '\'') {
            // A quote may open in the middle of a word: a"b c"d yields "ab cd".
            quote = c;
        } else if (c == ' ' || c == '\t' || c == '#') {
            break;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> prettyHostname(std::string_view machineInfo) {
    std::optional<std::string> found;
    std::size_t start = 0;
    // After the last line `start` becomes size + 1, which ends the loop; `<` would also do for
    // text but skip the empty last line.
    while (start <= machineInfo.size()) {
        std::size_t end = machineInfo.find('\n', start);
        if (end == std::string_view::npos)
            end = machineInfo.size();
        std::string line = trimWhitespace(machineInfo.substr(start, end - start));
        start = end + 1;
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.starts_with(key))
            found = unquote(std::string_view(line).substr(key.size())); // the last assignment wins
    }
    // Checked after the scan, so a later empty assignment cancels an earlier name.
    if (found && trimWhitespace(*found).empty())
        return std::nullopt;
    return found;
}

std::string computerName(const std::filesystem::path& machineInfo) {
    if (auto text = readFile(machineInfo))
        if (auto name = prettyHostname(*text))
            return *name;
    // The zeroed array and the size less one keep the name terminated even if it is cut short.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        return host;
    return "This Mac";
}

} // namespace ambervale::platform
