#include "app/PluginBoard.h"

#include "app/AppModel.h"

namespace ambervale::app {

PluginBoard::PluginBoard(std::filesystem::path followsFile,
                         std::optional<std::vector<profiles::ClaudeProfile>> profiles, QObject* parent)
    : QObject(parent), followsFile_(std::move(followsFile)), profiles_(std::move(profiles)) {}

void PluginBoard::followTick() {
    // No follows can exist until the plugins page creates them, so there is nothing to bring in
    // line yet; the tick is counted so the model's schedule can be checked.
    ++followTicks_;
}

} // namespace ambervale::app
