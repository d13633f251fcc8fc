#include "app/viewmodels/UsageContent.h"

#include "core/usage/Pricing.h"
#include "core/usage/UsageFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace ambervale::app::usagepage {

namespace {

using usage::UsagePeriod;
using usage::UsageRecord;
using usage::UsageTotals;

// The shortest decimal text that reads back as `value`, with ".0" after a whole number, as a
// double is written for people ("1767225600.0").
std::string doubleText(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Groups of one key (a project, a model) summed as UsageReport::grouped sums them. A record's key
// is a shared text: records that share one copy find their group by its address, and the first
// record of another copy by its text.
class Groups {
public:
    void add(const usage::SharedText& key, const UsageRecord& record, std::optional<double> cost) {
        const std::string* copy = &key.str();
        if (copy != lastCopy_) {
            lastCopy_ = copy;
            auto found = byCopy_.find(copy);
            if (found == byCopy_.end()) {
                auto [named, added] = byText_.try_emplace(std::string_view(*copy), list_.size());
                if (added)
                    list_.emplace_back(*copy, UsageTotals{});
                found = byCopy_.emplace(copy, named->second).first;
            }
            last_ = found->second;
        }
        list_[last_].second.add(record, cost);
    }

    // In the order of UsageReport::grouped: by key, then stably by cost and tokens, highest first.
    std::vector<usage::UsageReport::Group> sorted() && {
        std::sort(list_.begin(), list_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::stable_sort(list_.begin(), list_.end(), [](const auto& a, const auto& b) {
            if (a.second.cost != b.second.cost)
                return a.second.cost > b.second.cost;
            return a.second.tokens > b.second.tokens;
        });
        return std::move(list_);
    }

private:
    std::vector<usage::UsageReport::Group> list_;
    std::unordered_map<const std::string*, std::size_t> byCopy_;
    std::unordered_map<std::string_view, std::size_t> byText_; // views into the records' texts
    const std::string* lastCopy_ = nullptr;
    std::size_t last_ = 0;
};

// The rate of each model, looked up once per shared copy of its id.
class Rates {
public:
    const std::optional<usage::Pricing::Rate>& of(const usage::SharedText& model) {
        const std::string* copy = &model.str();
        if (copy != lastCopy_) {
            lastCopy_ = copy;
            auto found = byCopy_.find(copy);
            if (found == byCopy_.end())
                found = byCopy_.emplace(copy, usage::Pricing::rate(*copy)).first;
            last_ = &found->second;
        }
        return *last_;
    }

private:
    std::unordered_map<const std::string*, std::optional<usage::Pricing::Rate>> byCopy_;
    const std::string* lastCopy_ = nullptr;
    const std::optional<usage::Pricing::Rate>* last_ = nullptr;
};

} // namespace

UsagePeriod period(const std::optional<std::string>& stored) {
    if (stored == "today")
        return UsagePeriod::today;
    if (stored == "month")
        return UsagePeriod::month;
    return UsagePeriod::week;
}

int chartDays(UsagePeriod period) {
    return period == UsagePeriod::month ? 30 : 7;
}

Window window(UsagePeriod period, TimePoint now, const usage::LocalCalendar& calendar) {
    Window out;
    out.period = period;
    out.periodStart = usage::start(period, now, calendar);
    out.weekStart = calendar.startOfISOWeek(now);
    const usage::CivilDate today = calendar.date(now);
    const int days = chartDays(period);
    for (int offset = -(days - 1); offset <= 1; ++offset)
        out.dayStarts.push_back(calendar.startOf(usage::LocalCalendar::addDays(today, offset)));
    return out;
}

Figures figures(const usage::UsageRecords& records, const Window& window, UsageTotals* pageTotal) {
    Figures out;
    out.days.assign(window.days(), 0.0);
    Rates rates;
    Groups projects, models;
    const bool charted = !window.dayStarts.empty();
    const TimePoint chartFrom = charted ? window.dayStarts.front() : TimePoint{};
    const TimePoint chartTo = charted ? window.dayStarts.back() : TimePoint{};
    std::size_t day = 0; // the last record's day: transcripts are mostly in time order
    for (const UsageRecord& record : records) {
        const auto& rate = rates.of(record.model);
        const std::optional<double> cost = rate ? std::optional(usage::Pricing::cost(record, *rate)) : std::nullopt;
        if (record.time >= window.weekStart && cost)
            out.weekCost += *cost;
        if (charted && record.time >= chartFrom && record.time < chartTo) {
            if (!(record.time >= window.dayStarts[day] && record.time < window.dayStarts[day + 1]))
                day = std::size_t(std::upper_bound(window.dayStarts.begin(), window.dayStarts.end(), record.time) -
                                  window.dayStarts.begin()) -
                      1;
            out.days[day] += cost.value_or(0);
        }
        if (record.time >= window.periodStart) {
            out.totals.add(record, cost);
            if (pageTotal)
                pageTotal->add(record, cost);
            projects.add(record.project, record, cost);
            models.add(record.model, record, cost);
        }
    }
    out.projects = std::move(projects).sorted();
    out.models = std::move(models).sorted();
    return out;
}

Header header(const UsageTotals& total) {
    return {.total = usage::UsageFormat::dollars(total.cost),
            .counts =
                usage::UsageFormat::tokens(total.tokens) + " tokens, " + std::to_string(total.requests) + " replies"};
}

std::string_view menuSymbol(bool loading) {
    return loading ? "arrow.triangle.2.circlepath" : "ellipsis.circle";
}

bool refreshOnShow(TimePoint now, TimePoint lastScan) {
    return now - lastScan > std::chrono::seconds(60);
}

std::string footnote(const std::optional<TimePoint>& updatedAt, const DateLocale& where) {
    std::string text = footnoteText;
    if (updatedAt)
        text += "Updated " + shortTime(*updatedAt, where) + ".";
    return text;
}

std::string Point::id() const {
    return account + doubleText(toEpochSeconds(day));
}

std::vector<Point> points(const std::vector<AccountDays>& accounts, const Window& window) {
    std::vector<Point> out;
    const std::size_t days = window.days();
    out.reserve(accounts.size() * days);
    for (const AccountDays& account : accounts)
        for (std::size_t i = 0; i < days; ++i)
            out.push_back({.day = window.dayStarts[i],
                           .account = account.name,
                           .cost = i < account.days.size() ? account.days[i] : 0.0});
    return out;
}

std::vector<double> ticks(double maximum) {
    if (!std::isfinite(maximum) || maximum <= 0)
        maximum = 1;
    // The smallest step of 1, 2 or 5 times a power of ten that reaches the maximum in four steps:
    // five labels at the most fit the chart's height.
    double step = std::pow(10.0, std::floor(std::log10(maximum / 4)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * step * 4 >= maximum * (1 - 1e-12)) {
            step *= factor;
            break;
        }
    // Never below a cent, so that no two labels read alike; from $100 up the steps are $50 or more.
    step = std::max(step, 0.01);
    const int count = std::max(1, int(std::ceil(maximum / step - 1e-9)));
    std::vector<double> out;
    for (int i = 0; i <= count; ++i)
        out.push_back(std::round(i * step * 100) / 100); // whole cents: 3 x 0.1 reads 0.3
    return out;
}

std::string tickLabel(double value) {
    if (std::isnan(value))
        return {};
    return usage::UsageFormat::dollars(value);
}

std::vector<DayMark> dayMarks(const Window& window, const DateLocale& where) {
    const std::size_t days = window.days();
    const std::size_t every = window.period == UsagePeriod::month ? 5 : 1;
    std::vector<DayMark> out;
    for (std::size_t i = 0; i < days; ++i)
        if ((days - 1 - i) % every == 0)
            out.push_back({i, dateFromSkeleton(window.dayStarts[i], "MMMd", where)});
    return out;
}

} // namespace ambervale::app::usagepage
