#pragma once
// The welcome window's next steps, from what the model knows, and the start-up task's decisions.

#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::welcome {

struct Step {
    enum class Action { getClaude, addAccount, invite };
    bool done = false;
    std::string title;
    std::string detail;
    std::string button; // shown only while the step is not done
    Action action;
};
struct StepInputs {
    bool claudeAppInstalled = false;
    bool claudeCLIInstalled = false;
    std::size_t profiles = 0; // the default account counts
    std::size_t pairedComputers = 0;
};
std::vector<Step> steps(const StepInputs& in);

// What the start-up task does once the window opener is installed.
struct StartUp {
    enum class Kind { show, nothing, welcome };
    Kind kind;
    std::string id; // for show
    bool operator==(const StartUp&) const = default;
};
// `show`: the argument after the first "--show" (none when missing or last); the welcome window
// opens only on a first run outside snapshot mode.
StartUp startUp(const std::optional<std::string>& show, bool snapshotMode, bool welcomeShown);

} // namespace ambervale::app::welcome
