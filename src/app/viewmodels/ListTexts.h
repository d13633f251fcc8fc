#pragma once
// Two texts every screen words alike: the link that ends a cut list, and the lines of a multi-step
// action's notes.

#include <cstddef>
#include <string>
#include <vector>

namespace ambervale::app {

// "Show <rest> more".
std::string showMore(std::size_t rest);
// "• <note>" for each note, in order.
std::vector<std::string> bulletLines(const std::vector<std::string>& notes);

} // namespace ambervale::app
