#pragma once
// The setup checks: each looks at one part of the setup and reports a level and a sentence.

#include "core/profiles/ClaudeProfile.h"

#include <optional>
#include <string>
#include <vector>

namespace ambervale::doctor::Doctor {

// In order of severity.
enum class Level { ok, info, warning, problem };

struct Check {
    std::string id;
    Level level = Level::ok;
    std::string title;
    std::string detail;

    bool operator==(const Check&) const = default;
};

// What the checks look at, gathered by the application on its GUI thread.
struct Inputs {
    std::vector<profiles::ClaudeProfile> profiles;
    bool claudeCLIInstalled = true;
    std::optional<std::string> pellmoorCLI;
};

// Runs every check; may take a while (child processes), so callers run it off the GUI thread.
std::vector<Check> run(const Inputs& inputs);

} // namespace ambervale::doctor::Doctor
