#pragma once
// What the setup-check window says, from the model's last list of findings: the findings grouped
// by area, the summary line, the seal and the row symbols, the time of the last run, the copy
// button's title and each row's fix button. The widgets only lay these out.

#include "core/common/DateText.h"
#include "core/common/Time.h"
#include "core/doctor/Doctor.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::doctorwindow {

using doctor::Doctor::Check;
using doctor::Doctor::Level;

// One section of the list: an area and its findings, in list order.
struct Area {
    std::string area;
    std::vector<Check> checks;
    bool operator==(const Area&) const = default;
};
// One section per distinct area, in the order each area first occurs.
std::vector<Area> areas(const std::vector<Check>& checks);

// "Checking your setup…" while there is no list yet; else by the worst level: "Everything looks
// right", "Something needs fixing", or for warnings "1 thing to look at" / "N things to look at",
// where N is `issues` (the findings at warning or problem level).
std::string summaryTitle(const std::vector<Check>& checks, int issues);

enum class Tint { green, secondary, orange, red };
struct Symbol {
    std::string name;
    Tint tint = Tint::secondary;
    bool operator==(const Symbol&) const = default;
};
// The header's seal by the list's worst level (an empty list counts as ok).
Symbol seal(const std::vector<Check>& checks);
// A row's symbol by its finding's level.
Symbol rowSymbol(Level level);

// "Checking…" before the first run has completed, else "Checked " and the time of day in the
// locale's short style.
std::string checkedCaption(const std::optional<TimePoint>& checkedAt, const DateLocale& where = {});

inline constexpr const char* checkAgainTitle = "Check Again";
// "Copied" once the report has been copied, "Copy Report" otherwise.
std::string copyTitle(bool copied);

// The fix button of a row: its label, "Fix" without one; none when the finding offers no fix (a
// label alone shows no button).
std::optional<std::string> fixButton(const Check& check);

} // namespace ambervale::app::doctorwindow
