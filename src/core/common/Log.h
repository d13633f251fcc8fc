#pragma once
// Diagnostics of the program itself, on standard error. The messaging service's own event log is
// separate (messaging/EventLog).

#include <functional>
#include <string_view>

namespace ambervale::log {

enum class Level { info, warning, error };

void info(std::string_view text);
void warning(std::string_view text);
void error(std::string_view text);

// Tests capture diagnostics by installing a sink; nullptr restores standard error.
using Sink = std::function<void(Level, std::string_view)>;
void setSink(Sink sink);

} // namespace ambervale::log
