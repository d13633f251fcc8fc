#pragma once
// What an account's usage card says, from plain values: the title's cost, the token figures, the
// weekly budget (its field's reading and refill, the week line and the bar), the move prompt, the
// project and model breakdown and the unpriced line. The card's widgets only lay these out and
// keep the two pieces of state that are theirs: the text typed into the budget field and whether
// every project shows.

#include "core/usage/UsageReport.h"
#include "core/usage/UsageTotals.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambervale::app::usagecard {

// Budget field.
inline constexpr const char* budgetTitle = "Weekly budget";
inline constexpr const char* budgetPlaceholder = "no limit";
inline constexpr const char* budgetHelp =
    "Estimated dollars a week, Monday to Sunday. You get a notification at 80% and at 100%.";
std::string budgetAccessibleName(const std::string& displayName);
// What Return in the field stores: the text without its "$" signs read as a decimal number with a
// point, nothing around it. Only a finite number counts: "inf", "nan", "1e999" and "abc" read as no
// number, which removes the budget (as 0 and negative amounts do, in the model).
std::optional<double> readBudget(std::string_view text);
// The field's text when the card comes on screen: the shortest text that reads back as the stored
// amount ("50.4", "0.4", "50"), empty without a budget.
std::string budgetText(const std::optional<double>& stored);

enum class Tint { account, orange, red };
struct Bar {
    double value = 0; // week cost / budget, at most 1
    Tint tint = Tint::account;
    bool operator==(const Bar&) const = default;
};
struct Budget {
    std::string weekLine;   // "This week $7.99 of $10.00"
    std::optional<Bar> bar; // only with a stored budget above 0
    bool operator==(const Budget&) const = default;
};
Budget budget(const std::optional<double>& stored, double weekCost);

// The move prompt, shown only with two or more usage accounts.
enum class Prompt { none, button, near, over };
struct MovePrompt {
    Prompt kind = Prompt::none;
    std::string text; // the strip's text, for near and over
    bool operator==(const MovePrompt&) const = default;
};
inline constexpr const char* moveTitle = "Over Budget? Move a Session…";
MovePrompt movePrompt(const std::optional<double>& stored, double weekCost, std::size_t usageAccounts);

// The token figures under the title: (label, count) for input, output, cache write and cache read.
std::vector<std::pair<std::string, std::string>> stats(const usage::UsageTotals& totals);

// Breakdown.
inline constexpr std::size_t shortList = 5;
inline constexpr std::size_t longList = 50;
inline constexpr const char* projectsHeading = "Projects";
inline constexpr const char* modelsHeading = "Models";
inline constexpr const char* emptyPeriod = "No Claude Code use in this period.";
struct Row {
    std::string key;   // the project or the model id: the row's identity
    std::string label; // the project, or the model's display name
    std::string help;  // the model id's full text; empty for projects
    std::string tokens;
    std::string cost;
    double bar = 0; // the row's share of the card's cost, 0 to 1; 0 when the card costs nothing
    bool operator==(const Row&) const = default;
};
Row row(const std::string& label, const usage::UsageTotals& totals, double cardCost);
struct Breakdown {
    std::vector<Row> projects;         // empty: the period has no records
    std::optional<std::string> toggle; // "Show all N" or "Show fewer", from 6 projects
    std::vector<Row> models;
    bool operator==(const Breakdown&) const = default;
};
Breakdown breakdown(const std::vector<usage::UsageReport::Group>& projects,
                    const std::vector<usage::UsageReport::Group>& models, double cardCost, bool showAllProjects);

// "3 replies used a model without a known price and aren't in the cost."; none without any.
std::optional<std::string> unpricedLine(const usage::UsageTotals& totals);

} // namespace ambervale::app::usagecard
