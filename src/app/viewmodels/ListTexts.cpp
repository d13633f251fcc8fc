/*
 * Builds two kinds of display text from the arguments alone; no notes give no lines, and the count
 * is worded the same for one as for many.
 */
#include "app/viewmodels/ListTexts.h"

namespace ambervale::app {

std::string showMore(std::size_t rest) {
    return "Show " + std::to_string(rest) + " more";
}

std::vector<std::string> bulletLines(const std::vector<std::string>& notes) {
    std::vector<std::string> lines;
    lines.reserve(notes.size());
    for (const auto& note : notes)
        lines.push_back("• " + note);
    return lines;
}

} // namespace ambervale::app
