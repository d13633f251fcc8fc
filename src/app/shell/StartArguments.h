#pragma once
// What Veltrane's command line asks for. The desktop entry starts it with the clicked link as its
// argument ("Veltrane %u"); the other arguments are options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app {

struct StartArguments {
    // The argument after the first "--snapshot", taken as it is (also one that begins with "-");
    // none when "--snapshot" is missing or last.
    std::optional<std::string> snapshotFolder;
    // The argument after the first "--show": a main-window section or a window id.
    std::optional<std::string> show;
    // Every other argument that begins with a URL scheme ("claude:", "ambervale:", …), in order.
    std::vector<std::string> urls;

    // `arguments` without the program path.
    static StartArguments parse(const std::vector<std::string>& arguments);
    bool operator==(const StartArguments&) const = default;
};

// "scheme:" at the start: a letter, then letters, digits, "+", "-" or ".", then a colon.
bool looksLikeURL(const std::string& text);

// The argument that follows the first one equal to `option`; none when it is missing or last.
std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, std::string_view option);

} // namespace ambervale::app
