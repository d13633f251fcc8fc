#include "app/model/MainSection.h"

#include <array>
#include <utility>

namespace ambervale::app {

namespace {

constexpr std::array<std::pair<MainSection, std::string_view>, 5> names{{
    {MainSection::accounts, "accounts"},
    {MainSection::sessions, "sessions"},
    {MainSection::usage, "usage"},
    {MainSection::plugins, "plugins"},
    {MainSection::computers, "computers"},
}};

} // namespace

std::optional<MainSection> mainSectionFromString(std::string_view text) {
    for (const auto& [section, name] : names) {
        if (name == text)
            return section;
    }
    return std::nullopt;
}

std::string_view toString(MainSection section) {
    for (const auto& [candidate, name] : names) {
        if (candidate == section)
            return name;
    }
    return {};
}

} // namespace ambervale::app
