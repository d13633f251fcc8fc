/*
 * Maps each status case to a fixed title and, for three of them, a stored sentence, and builds
 * ready-worded waiting and paused values through the header's factories.
 */
#include "core/messaging/TrellStatus.h"

#include "core/messaging/Texts.h"

namespace ambervale::messaging {

TrellStatus TrellStatus::waitingForSecondAccount() {
    return waiting(std::string(texts::waitingForSecondAccount));
}

TrellStatus TrellStatus::waitingForSocketDir(std::string_view socketDir) {
    return waiting(texts::waitingForSocketDir(socketDir));
}

TrellStatus TrellStatus::pausedForVersions(std::string_view untrusted) {
    return paused(texts::untestedVersions(untrusted));
}

std::string_view TrellStatus::title() const {
    switch (case_) {
    case Case::starting:
        return texts::statusStarting;
    case Case::disabled:
        return texts::statusOff;
    case Case::waiting:
        return texts::statusWaiting;
    case Case::paused:
        return texts::statusPaused;
    case Case::failed:
        return texts::statusError;
    case Case::running:
        return texts::statusRunning;
    }
    // Reached only when case_ holds a value outside the enum; with no default above, compilers can
    // warn about a case lacking a title.
    return texts::statusError;
}

std::optional<std::string> TrellStatus::detail() const {
    switch (case_) {
    case Case::waiting:
    case Case::paused:
    case Case::failed:
        return sentence_;
    // A newly added case lands here and yields no sentence until listed above.
    default:
        return std::nullopt;
    }
}

} // namespace ambervale::messaging
