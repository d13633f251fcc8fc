// What the usage page works out at a change of the model (the header's totals, the chart's points,
// marks and day labels, and every card's budget, prompt and breakdown) over 1,000,000 records in
// three accounts, beside one pass that only sums the same records' costs, in one run. The records
// are spread over the last 30 days, about 10 000 to a transcript (each with its own copies of its
// texts, as the scanner hands them out), over 40 projects and 8 models, one of them without a price.
//
//   build/bench/bench_UsagePageBench
//
// The page's figures should take at most 4 times the pass that sums the costs.

#include "app/viewmodels/UsageCardContent.h"
#include "app/viewmodels/UsageContent.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ambervale;
using namespace ambervale::app;
using namespace ambervale::usage;

namespace {

constexpr std::size_t totalRecords = 1'000'000;
constexpr std::size_t perTranscript = 10'000;
constexpr std::size_t accounts = 3;

const TimePoint& now() {
    static const TimePoint at =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return at;
}

// The three accounts' records, made once.
const std::vector<UsageRecords>& corpus() {
    static const std::vector<UsageRecords> made = [] {
        const char* models[] = {"claude-opus-4-5-20251101",  "claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001",
                                "claude-opus-4-1-20250805",  "claude-sonnet-4-20250514",   "claude-fable-5-2-20260101",
                                "claude-haiku-5-5-20260301", "claude-instant-1.2"};
        std::mt19937_64 random(42);
        std::vector<UsageRecords> out(accounts);
        const std::size_t transcripts = totalRecords / perTranscript;
        for (std::size_t t = 0; t < transcripts; ++t) {
            // Each transcript: one session in one project, its own copies of the texts.
            const SharedText project("project-" + std::to_string(random() % 40));
            const SharedText session("session-" + std::to_string(t));
            std::vector<SharedText> modelTexts;
            for (const char* m : models)
                modelTexts.emplace_back(std::string(m));
            // Ordered in time, as a transcript is, starting somewhere in the last 30 days.
            auto time = now() - std::chrono::hours(random() % (24 * 30));
            auto block = std::make_shared<std::vector<UsageRecord>>();
            block->reserve(perTranscript);
            for (std::size_t i = 0; i < perTranscript; ++i) {
                time += std::chrono::milliseconds(random() % 30'000);
                block->push_back(UsageRecord{.time = time,
                                             .model = modelTexts[random() % 8],
                                             .input = std::int64_t(random() % 5000),
                                             .output = std::int64_t(random() % 3000),
                                             .cacheWrite5m = std::int64_t(random() % 9000),
                                             .cacheWrite1h = std::int64_t(random() % 100),
                                             .cacheRead = std::int64_t(random() % 50'000),
                                             .fast = random() % 50 == 0,
                                             .project = project,
                                             .session = session});
            }
            out[t % accounts].append(RecordBlock(std::move(block)));
        }
        return out;
    }();
    return made;
}

// The reference: one pass over every record summing its estimated dollars.
void BM_SumCosts(benchmark::State& state) {
    const auto& data = corpus();
    for (auto _ : state) {
        double sum = 0;
        for (const UsageRecords& account : data)
            for (const UsageRecord& record : account)
                sum += record.cost().value_or(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * totalRecords));
}

// The page at one change, for the period given as the argument (0 today, 1 week, 2 month).
void BM_UsagePage(benchmark::State& state) {
    const auto& data = corpus();
    const auto period = static_cast<UsagePeriod>(state.range(0));
    for (auto _ : state) {
        const usagepage::Window window = usagepage::window(period, now());
        UsageTotals total;
        std::vector<usagepage::Figures> figures;
        std::vector<usagepage::AccountDays> days;
        for (std::size_t a = 0; a < data.size(); ++a) {
            figures.push_back(usagepage::figures(data[a], window, &total));
            days.push_back({"Account " + std::to_string(a), figures.back().days});
        }
        // Header.
        benchmark::DoNotOptimize(usagepage::header(total));
        // Chart.
        const auto points = usagepage::points(days, window);
        std::vector<double> stacked(window.days(), 0.0);
        for (const auto& point : points)
            stacked[std::size_t(&point - points.data()) % window.days()] += point.cost;
        const auto marks = usagepage::ticks(*std::max_element(stacked.begin(), stacked.end()));
        for (double mark : marks)
            benchmark::DoNotOptimize(usagepage::tickLabel(mark));
        benchmark::DoNotOptimize(usagepage::dayMarks(window));
        // Cards.
        for (const auto& f : figures) {
            benchmark::DoNotOptimize(usagecard::stats(f.totals));
            benchmark::DoNotOptimize(usagecard::budget(100.0, f.weekCost));
            benchmark::DoNotOptimize(usagecard::movePrompt(100.0, f.weekCost, data.size()));
            benchmark::DoNotOptimize(usagecard::breakdown(f.projects, f.models, f.totals.cost, false));
            benchmark::DoNotOptimize(usagecard::unpricedLine(f.totals));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * totalRecords));
}

} // namespace

BENCHMARK(BM_SumCosts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsagePage)->Arg(0)->Arg(1)->Arg(2)->ArgName("period")->Unit(benchmark::kMillisecond);
