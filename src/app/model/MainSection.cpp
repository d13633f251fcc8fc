/*
 * Ties each section to its id, title and symbol in one constant table, which the lookups in both
 * directions search from the top. Text without a matching row gives no section.
 */
#include "app/model/MainSection.h"

#include <algorithm>

namespace ambervale::app {

namespace {

struct Row {
    MainSection section;
    std::string_view id;
    std::string_view title;
    std::string_view symbol;
};

constexpr std::array<Row, 5> rows{{
    {MainSection::accounts, "accounts", "Accounts", "person.2"},
    {MainSection::sessions, "sessions", "Sessions", "bubble.left.and.bubble.right"},
    {MainSection::usage, "usage", "Usage", "chart.bar"},
    {MainSection::plugins, "plugins", "Plugins", "puzzlepiece.extension"},
    {MainSection::computers, "computers", "Computers", "laptopcomputer"},
}};

// The result of the search is dereferenced unchecked, so every MainSection value needs a row: a
// new section must be added to the table, and the array size raised, together with the enum.
const Row& rowOf(MainSection section) {
    return *std::find_if(rows.begin(), rows.end(), [section](const Row& r) { return r.section == section; });
}

} // namespace

std::optional<MainSection> mainSectionFromString(std::string_view text) {
    for (const Row& row : rows) {
        if (row.id == text)
            return row.section;
    }
    return std::nullopt;
}

std::string_view toString(MainSection section) {
    return rowOf(section).id;
}

std::string_view title(MainSection section) {
    return rowOf(section).title;
}

std::string_view symbol(MainSection section) {
    return rowOf(section).symbol;
}

} // namespace ambervale::app
