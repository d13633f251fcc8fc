// The model's usage operations: the background refresh, costs per period and week, weekly budgets
// with their notices, and the CSV export.

#include "app/model/AppModel.h"

#include "core/common/FileIO.h"
#include "core/usage/UsageFormat.h"
#include "core/usage/UsageReport.h"

#include <QPointer>

#include <chrono>
#include <cmath>
#include <ctime>

namespace ambervale::app {

namespace {

constexpr const char* budgetsKey = "usageBudgets";
constexpr const char* alertsKey = "usageBudgetAlerts";

// A stored dictionary whose every value has the wanted type; anything else reads as empty.
template <typename T> std::map<std::string, T> dictionary(const Defaults& defaults, const std::string& key) {
    // A single unusable value empties the whole result, not just its own entry: stored budgets of
    // 20 and "x" read as no budgets at all. Whole numbers pass the double branch, since
    // is_number() accepts them too.
    std::map<std::string, T> out;
    const auto raw = defaults.raw(key);
    if (!raw || !raw->is_object())
        return out;
    for (const auto& [name, value] : raw->items()) {
        if constexpr (std::is_same_v<T, double>) {
            if (!value.is_number() || !std::isfinite(value.template get<double>()))
                return {};
        } else if (!value.is_string()) {
            return {};
        }
        out.emplace(name, value.template get<T>());
    }
    return out;
}

template <typename T> Json toJson(const std::map<std::string, T>& map) {
    Json out = Json::object();
    for (const auto& [name, value] : map)
        out[name] = value;
    return out;
}

using UsageAccounts = std::vector<std::pair<std::string, std::string>>; // (account id, Claude Code folder)

// Every profile passed in must have its code set, because it is dereferenced unchecked;
// usageProfiles() filters for that.
UsageAccounts foldersOf(const std::vector<profiles::ClaudeProfile>& profiles) {
    UsageAccounts accounts;
    for (const auto& profile : profiles)
        accounts.emplace_back(profile.id(), profile.code->configDir);
    return accounts;
}

// One scan of the accounts' folders, the records by account id (an empty list where the scan
// gave none). Any thread.
std::map<std::string, usage::UsageRecords> scanAccounts(usage::UsageScanner& scanner, const UsageAccounts& accounts) {
    std::vector<std::string> folders;
    for (const auto& [id, folder] : accounts)
        folders.push_back(folder);
    auto scanned = scanner.scan(folders);
    std::map<std::string, usage::UsageRecords> byAccount;
    // Each account gets an entry even when its folder has no result, which lets cost() tell a
    // scanned account without usage from one not scanned yet. Records are copied, not moved, so
    // two accounts naming the same folder both get them.
    for (const auto& [id, folder] : accounts) {
        const auto found = scanned.find(folder);
        byAccount[id] = found == scanned.end() ? usage::UsageRecords{} : found->second;
    }
    return byAccount;
}

} // namespace

std::vector<profiles::ClaudeProfile> AppModel::usageProfiles() const {
    std::vector<profiles::ClaudeProfile> out;
    for (const auto& profile : profiles_)
        if (profile.code)
            out.push_back(profile);
    return out;
}

void AppModel::refreshUsage() {
    // A call during a running background scan is dropped, not queued, until the completion clears
    // the flag.
    if (usageLoading_)
        return;
    store(usageLoading_, true, Field::usageLoading);
    lastUsageScan_ = services_.scheduler->now();
    // The account list is built here, before the job starts, so the worker uses only its captured
    // scanner and list and does not read profiles_.
    services_.scheduler->offThread(
        this,
        [scanner = usageScanner_, accounts = foldersOf(usageProfiles())] { return scanAccounts(*scanner, accounts); },
        [this](std::map<std::string, usage::UsageRecords> result) {
            // usage_ has to be replaced before checkBudgets() runs, since weekCost() adds up from
            // it.
            store(usage_, std::move(result), Field::usage);
            store(usageLoading_, false, Field::usageLoading);
            store(usageUpdatedAt_, std::optional(services_.scheduler->now()), Field::usageUpdatedAt);
            checkBudgets();
        });
}

// Scans on the calling thread and blocks it until done. It leaves usageLoading_ alone, sends no
// budget notices and returns the number of records over all accounts.
std::size_t AppModel::scanUsageNow() {
    lastUsageScan_ = services_.scheduler->now();
    store(usage_, scanAccounts(*usageScanner_, foldersOf(usageProfiles())), Field::usage);
    store(usageUpdatedAt_, std::optional(services_.scheduler->now()), Field::usageUpdatedAt);
    std::size_t replies = 0;
    for (const auto& [id, records] : usage_)
        replies += records.size();
    return replies;
}

// Keeps the records from the period's start onwards, the start itself included. An account not
// scanned yet gives an empty list, so cost() checks usage_ first.
usage::UsageRecords AppModel::records(const profiles::ClaudeProfile& profile, usage::UsagePeriod period) const {
    const auto found = usage_.find(profile.id());
    if (found == usage_.end())
        return {};
    const TimePoint from = usage::start(period, services_.scheduler->now());
    std::vector<usage::UsageRecord> kept;
    for (const auto& record : found->second)
        if (record.time >= from)
            kept.push_back(record);
    return usage::UsageRecords(std::move(kept));
}

std::optional<double> AppModel::cost(const profiles::ClaudeProfile& profile, usage::UsagePeriod period) const {
    if (!usage_.contains(profile.id()))
        return std::nullopt;
    return usage::UsageTotals::of(records(profile, period)).cost;
}

double AppModel::weekCost(const profiles::ClaudeProfile& profile) const {
    const auto found = usage_.find(profile.id());
    if (found == usage_.end())
        return 0;
    const TimePoint from = usage::UsageReport::weekStart(services_.scheduler->now());
    usage::UsageTotals totals;
    for (const auto& record : found->second)
        if (record.time >= from)
            totals.add(record);
    return totals.cost;
}

std::map<std::string, double> AppModel::budgets() const {
    return dictionary<double>(*services_.defaults, budgetsKey);
}

// The last notice of each account is remembered in the defaults as "week|level". With a budget of
// 50, spending 41 passes 0.8 * 50 = 40 and stores level 80; reaching 50 gives level 100, which
// differs from the stored entry, so a second notice goes out and overwrites it. A new week changes
// the prefix, and the notices start over.
void AppModel::checkBudgets() {
    const std::string week = formatISO8601(usage::UsageReport::weekStart(services_.scheduler->now()), false);
    auto alerts = dictionary<std::string>(*services_.defaults, alertsKey);
    const auto limits = budgets();
    for (const auto& profile : usageProfiles()) {
        const std::string id = profile.id();
        const auto limit = limits.find(id);
        if (limit == limits.end() || !(limit->second > 0))
            continue;
        const double budget = limit->second;
        const double spent = weekCost(profile);
        const int level = spent >= budget ? 100 : spent >= 0.8 * budget ? 80 : 0;
        if (level == 0)
            continue;
        const auto sent = alerts.find(id);
        // A stored 100 also silences level 80, so a raised budget that puts spending back under
        // the limit brings no lesser notice in the same week.
        if (sent != alerts.end() &&
            (sent->second == week + "|" + std::to_string(level) || sent->second == week + "|100"))
            continue;
        alerts[id] = week + "|" + std::to_string(level);
        const std::string title = profile.displayName() +
                                  (level == 100 ? " is over its weekly budget" : " has used 80% of its weekly budget");
        notify(title, usage::UsageFormat::dollars(spent) + " of " + usage::UsageFormat::dollars(budget) +
                          " this week (estimated, Claude Code).");
    }
    (void)services_.defaults->set(alertsKey, toJson(alerts));
}

// No amount, zero or a negative amount removes the profile's budget; only a non-finite amount is
// refused with false.
bool AppModel::setBudget(std::optional<double> amount, const profiles::ClaudeProfile& profile) {
    // JSON has no infinity: stored, it would turn into null and take every budget with it.
    if (amount && !std::isfinite(*amount))
        return false;
    auto limits = budgets();
    if (amount && *amount > 0)
        limits[profile.id()] = *amount;
    else
        limits.erase(profile.id());
    (void)services_.defaults->set(budgetsKey, toJson(limits));
    // A lowered budget may already be passed, so its notice doesn't wait for the next scan.
    checkBudgets();
    return true;
}

void AppModel::exportUsageCSV() {
    const std::time_t now = std::chrono::system_clock::to_time_t(services_.scheduler->now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[64];
    // The month is the UTC one; tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give
    // "2025-03".
    std::snprintf(name, sizeof name, "Claude usage %04d-%02d.csv", utc.tm_year + 1900, utc.tm_mon + 1);
    if (!services_.chooseCSVFile)
        return;
    // If the model is gone when the answer comes, the QPointer is null and nothing is written. No
    // path, or an empty one, also writes nothing.
    services_.chooseCSVFile(name, [self = QPointer<AppModel>(this)](std::optional<std::filesystem::path> file) {
        if (self && file && !file->empty())
            self->writeUsageCSV(*file);
    });
}

// Exports what usage_ already holds, without a new scan.
void AppModel::writeUsageCSV(const std::filesystem::path& file) {
    std::vector<usage::UsageReport::Account> accounts;
    for (const auto& profile : usageProfiles())
        accounts.push_back({profile.displayName(), records(profile, usage::UsagePeriod::month)});
    if (auto written = writeFileAtomic(file, usage::UsageReport::csv(accounts)); !written.ok())
        setLastError(written.error().message);
}

} // namespace ambervale::app
