/*
 * Turns plain flags and counts into the welcome window's three steps and the start-up decision,
 * keeping no state.
 */
#include "app/viewmodels/WelcomeContent.h"

namespace ambervale::app::welcome {

std::vector<Step> steps(const StepInputs& in) {
    return {
        {in.claudeAppInstalled || in.claudeCLIInstalled, "Install Claude",
         "Claude for Mac, Claude Code, or both. Sign in once.", "Get Claude\u2026", Step::Action::getClaude},
        {in.profiles >= 2, "Add your other Claude account",
         "Each account gets its own Claude, with its own sign-in. With two, their Claude Code sessions can work "
         "together.",
         "Add Account\u2026", Step::Action::addAccount},
        {in.pairedComputers > 0, "Pair your other Mac (optional)",
         "Bring a Claude Code session from one Mac to another, encrypted end to end.", "Invite a Mac\u2026",
         Step::Action::invite},
    };
}

StartUp startUp(const std::optional<std::string>& show, bool snapshotMode, bool welcomeShown) {
    // A requested window wins over both flags: "usage" gives {show, "usage"} even in snapshot
    // mode.
    if (show)
        return {StartUp::Kind::show, *show};
    if (snapshotMode || welcomeShown)
        return {StartUp::Kind::nothing, {}};
    return {StartUp::Kind::welcome, {}};
}

} // namespace ambervale::app::welcome
