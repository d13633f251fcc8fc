// The setup-check window's words from the list of findings: the areas in first-seen order, the
// summary by the worst level and the count of issues, the seal and row symbols, the time of the
// last run, the copy button and each row's fix button.

#include "app/viewmodels/DoctorContent.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using doctor::Doctor::Check;
using doctor::Doctor::Fix;
using doctor::Doctor::Level;

namespace {

// Builds lists of findings by hand and checks the words, symbols and button labels derived from
// them. Only id, area and level vary, so check() fills the title and detail with fixed values. The
// seal and the summary both go by the worst level but don't split it alike: info changes the
// seal's tint and leaves the summary as for all ok. The number of issues is passed in beside the
// list, so a caller has to keep the two in step.
Check check(std::string id, std::string area, Level level) {
    return Check{.id = std::move(id), .area = std::move(area), .level = level, .title = "t", .detail = ""};
}

} // namespace

TEST(DoctorContent, AreasKeepTheOrderInWhichEachFirstOccurs) {
    const std::vector<Check> list{check("claude", "Claude", Level::ok), check("work-ok", "Account · Work", Level::ok),
                                  check("trell", "Trell", Level::ok), check("claude-cli", "Claude", Level::info)};
    // "Claude" occurs first and last in the list, so grouping only neighbouring findings would
    // give four areas instead of three.
    const auto grouped = doctorwindow::areas(list);
    ASSERT_EQ(grouped.size(), 3u);
    EXPECT_EQ(grouped[0].area, "Claude");
    ASSERT_EQ(grouped[0].checks.size(), 2u);
    EXPECT_EQ(grouped[0].checks[0].id, "claude");
    EXPECT_EQ(grouped[0].checks[1].id, "claude-cli") << "a later finding of an area joins its section";
    EXPECT_EQ(grouped[1].area, "Account · Work");
    EXPECT_EQ(grouped[2].area, "Trell");
    EXPECT_TRUE(doctorwindow::areas({}).empty());
}

TEST(DoctorContent, SummaryAndSealByTheWorstLevel) {
    // In these cases issues counts warnings and problems but not info. A problem replaces the
    // counting text altogether: three issues with one problem read "Something needs fixing", not
    // "3 things to look at".
    struct Case {
        const char* name;
        std::vector<Level> levels;
        int issues;
        std::string summary;
        doctorwindow::Symbol seal;
    } cases[] = {
        {"no list yet", {}, 0, "Checking your setup…", {"checkmark.seal.fill", doctorwindow::Tint::green}},
        {"all ok",
         {Level::ok, Level::ok},
         0,
         "Everything looks right",
         {"checkmark.seal.fill", doctorwindow::Tint::green}},
        {"info at worst",
         {Level::ok, Level::info},
         0,
         "Everything looks right",
         {"checkmark.seal.fill", doctorwindow::Tint::secondary}},
        {"one warning",
         {Level::ok, Level::warning},
         1,
         "1 thing to look at",
         {"exclamationmark.triangle.fill", doctorwindow::Tint::orange}},
        {"three warnings",
         {Level::warning, Level::warning, Level::warning},
         3,
         "3 things to look at",
         {"exclamationmark.triangle.fill", doctorwindow::Tint::orange}},
        {"a problem among warnings",
         {Level::warning, Level::problem, Level::warning},
         3,
         "Something needs fixing",
         {"xmark.octagon.fill", doctorwindow::Tint::red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Check> list;
        // The list's size makes the ids unique: c0, c1 and so on.
        for (Level level : c.levels)
            list.push_back(check("c" + std::to_string(list.size()), "A", level));
        EXPECT_EQ(doctorwindow::summaryTitle(list, c.issues), c.summary);
        EXPECT_EQ(doctorwindow::seal(list), c.seal);
    }
}

TEST(DoctorContent, RowSymbolsAndFixButtons) {
    // Rows have their own symbols: a problem is a circle here and an octagon on the seal, while a
    // warning looks the same in both.
    EXPECT_EQ(doctorwindow::rowSymbol(Level::ok),
              (doctorwindow::Symbol{"checkmark.circle.fill", doctorwindow::Tint::green}));
    EXPECT_EQ(doctorwindow::rowSymbol(Level::info),
              (doctorwindow::Symbol{"info.circle", doctorwindow::Tint::secondary}));
    EXPECT_EQ(doctorwindow::rowSymbol(Level::warning),
              (doctorwindow::Symbol{"exclamationmark.triangle.fill", doctorwindow::Tint::orange}));
    EXPECT_EQ(doctorwindow::rowSymbol(Level::problem),
              (doctorwindow::Symbol{"xmark.circle.fill", doctorwindow::Tint::red}));

    Check withFix = check("gh", "Updates", Level::warning);
    withFix.fix = Fix::installGH();
    withFix.fixLabel = "Get gh…";
    // The fix decides whether there is a button, and the label only what it says.
    EXPECT_EQ(doctorwindow::fixButton(withFix), "Get gh…");
    withFix.fixLabel.reset();
    EXPECT_EQ(doctorwindow::fixButton(withFix), "Fix") << "a fix without a label";
    // An out-of-date copy that is running: a label, no fix, so no button.
    Check labelOnly = check("work-copy", "Account · Work", Level::warning);
    labelOnly.fixLabel = "Update";
    EXPECT_EQ(doctorwindow::fixButton(labelOnly), std::nullopt);
}

TEST(DoctorContent, CheckedCaptionAndCopyTitle) {
    // No time yet means that no run has finished, so the caption tells of a check in progress.
    EXPECT_EQ(doctorwindow::checkedCaption(std::nullopt), "Checking…");
    // 16:05 UTC on 27 December 2026.
    const TimePoint at = TimePoint(std::chrono::seconds(1798387500));
    const std::string us = doctorwindow::checkedCaption(at, {.locale = "en_US", .timeZone = "UTC"});
    // Only the two ends are compared, because the space before "PM" can be a plain or a narrow
    // no-break one, depending on the locale data.
    EXPECT_TRUE(us.starts_with("Checked 4:05") && us.ends_with("PM")) << us << ": the time alone, no date";
    // Berlin is one hour ahead of UTC in December, so 16:05 becomes 17:05, and the German format
    // uses the 24-hour clock.
    EXPECT_EQ(doctorwindow::checkedCaption(at, {.locale = "de_DE", .timeZone = "Europe/Berlin"}), "Checked 17:05");
    EXPECT_EQ(doctorwindow::copyTitle(false), "Copy Report");
    EXPECT_EQ(doctorwindow::copyTitle(true), "Copied");
}
