#pragma once
// The sections of the main window and the tabs of the settings window.

#include <array>
#include <optional>
#include <string_view>

namespace ambervale::app {

enum class MainSection { accounts, sessions, usage, plugins, computers };

// Every section, in the order of the main window's sidebar.
inline constexpr std::array<MainSection, 5> allMainSections{
    MainSection::accounts, MainSection::sessions, MainSection::usage, MainSection::plugins, MainSection::computers};

// "accounts", "sessions", "usage", "plugins", "computers" (exactly); none for any other text.
std::optional<MainSection> mainSectionFromString(std::string_view text);
// The section's id: "accounts", "sessions", …
std::string_view toString(MainSection section);
// The sidebar title, which is also the window's title while the section shows: "Accounts", …
std::string_view title(MainSection section);
// The symbol of the sidebar row: "person.2", "bubble.left.and.bubble.right", "chart.bar",
// "puzzlepiece.extension", "laptopcomputer".
std::string_view symbol(MainSection section);

enum class SettingsTab { general, messages, advanced, about };

} // namespace ambervale::app
