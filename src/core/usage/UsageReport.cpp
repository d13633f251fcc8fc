/*
 * Reduces usage records to the figures that are shown or exported: totals per key, a cost per day
 * and a CSV text. Each function makes one pass over the records into an ordered map, then turns
 * the map into its output, so the result does not depend on hash order. Days are calendar days
 * taken from a LocalCalendar, not spans of 24 hours.
 */
#include "core/usage/UsageReport.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace ambervale::usage {

std::vector<UsageReport::Group> UsageReport::grouped(const UsageRecords& records,
                                                     const std::function<std::string(const UsageRecord&)>& key) {
    std::map<std::string, UsageTotals> groups;
    for (const UsageRecord& record : records)
        groups[key(record)].add(record);
    std::vector<Group> out(groups.begin(), groups.end());
    // The map delivers groups in key order and the sort is stable, so groups with equal cost and
    // equal tokens stay ordered by key.
    std::stable_sort(out.begin(), out.end(), [](const Group& a, const Group& b) {
        if (a.second.cost != b.second.cost)
            return a.second.cost > b.second.cost;
        return a.second.tokens > b.second.tokens;
    });
    return out;
}

std::vector<std::pair<TimePoint, double>> UsageReport::daily(const UsageRecords& records, int days, TimePoint now,
                                                             const LocalCalendar& calendar) {
    std::vector<std::pair<TimePoint, double>> out;
    if (days <= 0)
        return out;
    const CivilDate today = calendar.date(now);
    // Today counts as one of the days: for 7 days the first is today minus 6.
    const CivilDate first = LocalCalendar::addDays(today, -(days - 1));
    std::map<CivilDate, double> sums;
    for (const UsageRecord& record : records) {
        const CivilDate day = calendar.date(record.time);
        if (day < first || day > today)
            continue;
        // A record without a price adds 0, so its day shows no cost for it.
        sums[day] += record.cost().value_or(0);
    }
    out.reserve(static_cast<std::size_t>(days));
    // Walking the days rather than the map gives exactly `days` entries, with 0.0 for a day
    // without records. Each start comes from the calendar, so a day of 23 or 25 hours does not
    // shift the ones after it.
    for (int offset = -(days - 1); offset <= 0; ++offset) {
        const CivilDate day = LocalCalendar::addDays(today, offset);
        const auto found = sums.find(day);
        out.emplace_back(calendar.startOf(day), found == sums.end() ? 0.0 : found->second);
    }
    return out;
}

TimePoint UsageReport::weekStart(TimePoint now) {
    return LocalCalendar{}.startOfISOWeek(now);
}

std::string csvTextCell(std::string_view text) {
    std::string out = "\"";
    // The mark goes inside the quotes, and only the first character decides: =1+1 becomes "'=1+1",
    // while a"b just becomes "a""b".
    if (!text.empty() &&
        (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
        out += '\'';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

void appendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

} // namespace

std::string UsageReport::csv(const std::vector<Account>& accounts) {
    std::string out = "date,account,project,model,requests,input,output,cache_write,cache_read,estimated_usd\n";
    const LocalCalendar calendar;
    for (const Account& account : accounts) {
        // Ordered by the text "day|project|model", as the report has always been sorted; the three
        // parts stay separate values for the columns.
        struct Cell {
            std::string day, project, model;
            UsageTotals totals;
        };
        // A fresh map for each account keeps accounts in the order given, even when two have the
        // same name, and sorts only the rows within one.
        std::map<std::string, Cell> groups;
        for (const UsageRecord& record : account.records) {
            std::string day = LocalCalendar::dayText(calendar.date(record.time));
            std::string sortKey = day + "|" + record.project + "|" + record.model;
            // Two groups can share a sort text when a project holds "|"; the key keeps them apart.
            sortKey += '\0';
            // Project "a|b" with model "c" and project "a" with model "b|c" both read "a|b|c"
            // after the day; the project lengths 3 and 1 separate them. The zero byte before the
            // length sorts below other characters, so the text still decides the order first.
            sortKey += std::to_string(record.project.size());
            auto [it, inserted] = groups.try_emplace(std::move(sortKey));
            // Only the first record of a group fills in the texts. The day may be moved out here
            // because the sort key already holds its own copy.
            if (inserted) {
                it->second.day = std::move(day);
                it->second.project = record.project;
                it->second.model = record.model;
            }
            it->second.totals.add(record);
        }
        const std::string name = csvTextCell(account.name);
        for (const auto& [sortKey, cell] : groups) {
            const UsageTotals& t = cell.totals;
            out += cell.day;
            out += ',';
            out += name;
            out += ',';
            out += csvTextCell(cell.project);
            out += ',';
            out += csvTextCell(cell.model);
            // The order of this list must match the header's columns from requests to cache_read.
            for (std::int64_t n : {t.requests, t.input, t.output, t.cacheWrite, t.cacheRead}) {
                out += ',';
                appendInteger(out, n);
            }
            out += ',';
            char buffer[64];
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, t.cost, std::chars_format::fixed, 4);
            // If the cost does not fit the buffer, nothing is appended: the cell stays empty and
            // the row keeps its number of columns.
            out.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
            out += '\n';
        }
    }
    return out;
}

} // namespace ambervale::usage
