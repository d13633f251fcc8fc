#pragma once
// Grouped totals, the daily cost series, the start of the budget week and the CSV report. Pure
// functions of their arguments and the process's time zone; callable from any thread.

#include "core/common/Time.h"
#include "core/usage/LocalCalendar.h"
#include "core/usage/UsageRecord.h"
#include "core/usage/UsageTotals.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ambervale::usage {

class UsageReport {
public:
    using Group = std::pair<std::string, UsageTotals>;

    // Totals per key, highest cost first, then most tokens.
    static std::vector<Group> grouped(const UsageRecords& records,
                                      const std::function<std::string(const UsageRecord&)>& key);
    // `days` pairs of (day start, dollars), oldest first, the last one today.
    static std::vector<std::pair<TimePoint, double>> daily(const UsageRecords& records, int days, TimePoint now,
                                                           const LocalCalendar& calendar = {});
    // Monday 00:00 local time of the ISO week that holds `now`.
    static TimePoint weekStart(TimePoint now);

    struct Account {
        std::string name;
        UsageRecords records;
    };
    // The whole report: a header line, then one line per account, day, project and model. Text
    // cells are quoted; one that a spreadsheet would read as a formula gets a leading "'". Numbers
    // never follow the process's locale.
    static std::string csv(const std::vector<Account>& accounts);

    UsageReport() = delete;
};

// A CSV text cell: quoted, quotes doubled, and a leading "'" before "=", "+", "-", "@", tab or CR.
std::string csvTextCell(std::string_view text);

} // namespace ambervale::usage
