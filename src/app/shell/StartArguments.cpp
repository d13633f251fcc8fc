/*
 * Turns the command line into a snapshot folder, a show target and a list of links. The two values
 * come from independent valueAfter searches; a separate pass then steps over the options in
 * withValue together with their values, and keeps what looksLikeURL accepts.
 */
#include "app/shell/StartArguments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace ambervale::app {

namespace {

// Options that take the next argument as their value.
constexpr std::array<std::string_view, 3> withValue = {"--snapshot", "--show", "--pretend-version"};

} // namespace

bool looksLikeURL(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    // The first character is already known to be a letter. "a/b:c" fails at the slash before its
    // colon is reached, while "a+b:c" passes.
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':')
            return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, std::string_view option) {
    auto it = std::find(arguments.begin(), arguments.end(), option);
    if (it == arguments.end() || it + 1 == arguments.end())
        return std::nullopt;
    return *(it + 1);
}

StartArguments StartArguments::parse(const std::vector<std::string>& arguments) {
    StartArguments out;
    // Each option is found on its own: the first occurrence decides, whatever stands around it.
    out.snapshotFolder = valueAfter(arguments, "--snapshot");
    out.show = valueAfter(arguments, "--show");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (std::find(withValue.begin(), withValue.end(), argument) != withValue.end()) {
            // Skips the option's value, so {"--show", "a:b", "c:d"} puts just "c:d" in urls. With
            // the option last, the index simply passes the end and the loop stops.
            ++i;
            continue;
        }
        if (looksLikeURL(argument))
            out.urls.push_back(argument);
    }
    return out;
}

} // namespace ambervale::app
