#pragma once
// The sections of the main window and the tabs of the settings window.

#include <optional>
#include <string_view>

namespace ambervale::app {

enum class MainSection { accounts, sessions, usage, plugins, computers };

// "accounts", "sessions", "usage", "plugins", "computers"; none for any other text.
std::optional<MainSection> mainSectionFromString(std::string_view text);
std::string_view toString(MainSection section);

enum class SettingsTab { general, messages, advanced, about };

} // namespace ambervale::app
