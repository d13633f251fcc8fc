/*
 * Polls against the steady clock, so changes to the system time don't matter.
 */
#include "support/Wait.h"

#include <thread>

namespace ambervale::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition())
            return true;
        // A last check catches a condition that came true since the one above.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(step);
    }
}

} // namespace ambervale::testing
