/*
 * Turns a flat list of findings into the sections, words and symbols of the setup-check window.
 * Each function works from its arguments alone and keeps no state. The summary line and the seal
 * both reduce the list through Doctor::worst, so for a list with findings they speak of the same
 * level, while rowSymbol takes the level of a single finding.
 */
#include "app/viewmodels/DoctorContent.h"

#include <algorithm>

namespace ambervale::app::doctorwindow {

std::vector<Area> areas(const std::vector<Check>& checks) {
    std::vector<Area> out;
    for (const Check& check : checks) {
        // A linear search keeps the order of first occurrence without sorting, and findings of one
        // area need not be adjacent: areas A, B, A give A with two findings, then B with one.
        auto found = std::find_if(out.begin(), out.end(), [&](const Area& a) { return a.area == check.area; });
        if (found == out.end())
            out.push_back(Area{.area = check.area, .checks = {check}});
        else
            found->checks.push_back(check);
    }
    return out;
}

std::string summaryTitle(const std::vector<Check>& checks, int issues) {
    // Tested before the level, because an empty list counts as ok and would otherwise read as a
    // finished check with nothing wrong.
    if (checks.empty())
        return "Checking your setup…";
    switch (doctor::Doctor::worst(checks)) {
    case Level::ok:
    case Level::info:
        return "Everything looks right";
    case Level::warning:
        return issues == 1 ? "1 thing to look at" : std::to_string(issues) + " things to look at";
    case Level::problem:
        // Leaves the switch for the return below it, which also gives a result for a value outside
        // the enumerators. With no default case, a compiler can warn when a new Level is not
        // handled.
        break;
    }
    return "Something needs fixing";
}

Symbol seal(const std::vector<Check>& checks) {
    switch (doctor::Doctor::worst(checks)) {
    case Level::ok:
        return {"checkmark.seal.fill", Tint::green};
    case Level::info:
        return {"checkmark.seal.fill", Tint::secondary};
    case Level::warning:
        return {"exclamationmark.triangle.fill", Tint::orange};
    case Level::problem:
        break;
    }
    return {"xmark.octagon.fill", Tint::red};
}

Symbol rowSymbol(Level level) {
    switch (level) {
    case Level::ok:
        return {"checkmark.circle.fill", Tint::green};
    case Level::info:
        return {"info.circle", Tint::secondary};
    case Level::warning:
        return {"exclamationmark.triangle.fill", Tint::orange};
    case Level::problem:
        break;
    }
    return {"xmark.circle.fill", Tint::red};
}

std::string checkedCaption(const std::optional<TimePoint>& checkedAt, const DateLocale& where) {
    return checkedAt ? "Checked " + shortTime(*checkedAt, where) : "Checking…";
}

std::string copyTitle(bool copied) {
    return copied ? "Copied" : "Copy Report";
}

std::optional<std::string> fixButton(const Check& check) {
    if (!check.fix)
        return std::nullopt;
    return check.fixLabel.value_or("Fix");
}

} // namespace ambervale::app::doctorwindow
