/*
 * Turns a stored budget, the week's cost and usage totals into display texts and bar fractions,
 * through functions that share no state. readBudget takes typed text to an amount, and budgetText
 * takes a stored amount back to field text. For a budget above 0, budget and movePrompt use the
 * same 80% and 100% marks, so the bar's tint and the prompt change at the same cost. breakdown
 * builds its project and model rows with row, which scales each bar to the card's cost.
 */
#include "app/viewmodels/UsageCardContent.h"

#include "core/usage/UsageFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ambervale::app::usagecard {

using usage::UsageFormat;

std::string budgetAccessibleName(const std::string& displayName) {
    return "Weekly budget for " + displayName + ", in dollars";
}

// Dollar signs are dropped wherever they stand, so "$50" and "50$" both read 50. Spaces are kept
// and make the reading fail.
std::optional<double> readBudget(std::string_view typed) {
    std::string text;
    for (char c : typed)
        if (c != '$')
            text += c;
    // from_chars accepts a leading minus but no plus, so one plus is removed here. "+-5" and "++5"
    // keep theirs and read as no number.
    std::string_view number = text;
    // A plus sign reads as the number it comes before, as a minus does.
    if (number.size() > 1 && number.front() == '+' && number[1] != '-' && number[1] != '+')
        number.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Each check catches a different case: the error an empty text or "1e999", the end pointer
    // trailing text as in "12abc", and isfinite the "inf" and "nan" that from_chars accepts.
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string budgetText(const std::optional<double>& stored) {
    if (!stored || !std::isfinite(*stored))
        return {};
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *stored).ptr;
    return std::string(buffer, end);
}

Budget budget(const std::optional<double>& stored, double weekCost) {
    Budget out;
    out.weekLine = "This week " + UsageFormat::dollars(weekCost);
    if (!stored)
        return out;
    out.weekLine += " of " + UsageFormat::dollars(*stored);
    if (*stored > 0) {
        // Red is tested first because a cost over the budget also passes the 80% mark. With a
        // budget of 10, 7.99 keeps the account tint, 8 is orange and 10 is red; 12 is red with the
        // bar held at 1.
        const Tint tint = weekCost >= *stored ? Tint::red : weekCost >= 0.8 * *stored ? Tint::orange : Tint::account;
        out.bar = Bar{.value = std::clamp(weekCost / *stored, 0.0, 1.0), .tint = tint};
    }
    return out;
}

// With fewer than two usage accounts there is nowhere to move a session, so the prompt stays none
// whatever the cost.
MovePrompt movePrompt(const std::optional<double>& stored, double weekCost, std::size_t usageAccounts) {
    if (usageAccounts < 2)
        return {};
    if (stored && weekCost >= 0.8 * *stored) {
        if (weekCost >= *stored)
            return {Prompt::over, "Over this week's budget. Move a busy session to another account?"};
        return {Prompt::near, "Near this week's budget. Move a busy session to another account?"};
    }
    return {Prompt::button, {}};
}

std::vector<std::pair<std::string, std::string>> stats(const usage::UsageTotals& totals) {
    return {{"Input", UsageFormat::tokens(totals.input)},
            {"Output", UsageFormat::tokens(totals.output)},
            {"Cache write", UsageFormat::tokens(totals.cacheWrite)},
            {"Cache read", UsageFormat::tokens(totals.cacheRead)}};
}

Row row(const std::string& label, const usage::UsageTotals& totals, double cardCost) {
    // The label doubles as the key; breakdown replaces only the label for models, so their rows
    // keep the id as identity.
    return {.key = label,
            .label = label,
            .help = {},
            .tokens = UsageFormat::tokens(totals.tokens),
            .cost = UsageFormat::dollars(totals.cost),
            .bar = cardCost > 0 ? std::clamp(totals.cost / cardCost, 0.0, 1.0) : 0.0};
}

Breakdown breakdown(const std::vector<usage::UsageReport::Group>& projects,
                    const std::vector<usage::UsageReport::Group>& models, double cardCost, bool showAllProjects) {
    Breakdown out;
    // Without projects the models are left out too, and the result is wholly empty.
    if (projects.empty())
        return out;
    const std::size_t shown = std::min(projects.size(), showAllProjects ? longList : shortList);
    for (std::size_t i = 0; i < shown; ++i)
        out.projects.push_back(row(projects[i].first, projects[i].second, cardCost));
    // The toggle depends on the full count, not on the rows shown: 7 projects give five rows and
    // "Show all 7", while 5 give no toggle.
    if (projects.size() > shortList)
        out.toggle = showAllProjects ? std::string("Show fewer") : "Show all " + std::to_string(projects.size());
    for (const auto& [id, totals] : models) {
        Row r = row(id, totals, cardCost);
        r.label = UsageFormat::modelName(id);
        r.help = id;
        out.models.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> unpricedLine(const usage::UsageTotals& totals) {
    if (totals.unpriced < 1)
        return std::nullopt;
    return std::to_string(totals.unpriced) + " replies used a model without a known price and aren't in the cost.";
}

} // namespace ambervale::app::usagecard
