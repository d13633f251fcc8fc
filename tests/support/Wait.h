#pragma once
// Waiting for what another thread or process does, without fixed sleeps.

#include <chrono>
#include <functional>

namespace ambervale::testing {

// Polls `condition` every `step` until it holds or `limit` has passed; returns its last answer.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

} // namespace ambervale::testing
