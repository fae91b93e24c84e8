#include "search/estimate.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace quembry;
using namespace std::chrono;

namespace {

const RunEstimate::Clock::time_point kT0{hours(1000)};

// A run as the page cycle drives it: pages at a fixed gap, each keyword ending on its last
// page, and perhaps one change of the interval.
struct IntervalChange {
    int afterPage;    // the change comes after this page of the run (counted from 1) is analysed
    int interval;     // seconds
    milliseconds gap; // between analyses once it is in force; the page right after the change keeps the old pace
};

struct RunCase {
    const char* name;
    int keywordCount;
    int firstKeyword;
    int interval;
    std::vector<int> pagesPerKeyword; // of the run's keywords, in order
    milliseconds gap;
    std::optional<IntervalChange> change;
    std::map<int, int> expected; // page of the run (0: its start) -> seconds left once it is analysed
};

class WholeRun : public testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, EstimateAfterEachPage)
{
    const RunCase& run = GetParam();
    RunEstimate estimate;
    auto now = kT0;
    estimate.start(run.keywordCount, run.firstKeyword, seconds(run.interval), now);
    std::map<int, int> seen;
    seen[0] = static_cast<int>(estimate.remaining(now).count());

    int n = 0;
    for (size_t k = 0; k < run.pagesPerKeyword.size(); ++k) {
        const int keywordNumber = run.firstKeyword + 1 + static_cast<int>(k);
        for (int page = 1; page <= run.pagesPerKeyword[k]; ++page) {
            ++n;
            now += run.change && n > run.change->afterPage + 1 ? run.change->gap : run.gap;
            estimate.pageAnalysed(keywordNumber, page, now);
            if (page == run.pagesPerKeyword[k])
                estimate.keywordFinished(keywordNumber);
            seen[n] = static_cast<int>(estimate.remaining(now).count());
            if (run.change && run.change->afterPage == n)
                estimate.setInterval(seconds(run.change->interval));
        }
    }
    for (const auto& [page, secondsLeft] : run.expected)
        EXPECT_EQ(seen.at(page), secondsLeft) << "after page " << page;
}

// Worked by hand from the rule: (rest of the current keyword + keywords not started x
// average pages) x seconds per page.
INSTANTIATE_TEST_SUITE_P(
    Runs, WholeRun,
    testing::Values(
        // Three keywords (numbers 3 to 5 of 5), ten pages each; pages come every 6 s at a 5 s
        // interval, slower than the interval.
        RunCase{"tenPagesSteadyPace",
                5,
                2,
                5,
                {10, 10, 10},
                6s,
                std::nullopt,
                {{0, 30 * 5}, {1, 29 * 5}, {2, 28 * 6}, {10, 20 * 6}, {11, 19 * 6}, {29, 6}, {30, 0}}},
        // Two pages a keyword: once the first keyword ends, the rest is expected at two pages each.
        RunCase{"keywordsEndEarly",
                4,
                0,
                5,
                {2, 2, 2, 2},
                5s,
                std::nullopt,
                {{0, 40 * 5}, {1, 39 * 5}, {2, 6 * 5}, {3, 5 * 5}, {4, 4 * 5}, {7, 5}, {8, 0}}},
        // Averages that are not whole: after 3, 1 and 4 pages the average is 8/3.
        RunCase{"unevenKeywords",
                5,
                0,
                5,
                {3, 1, 4, 2, 5},
                5s,
                std::nullopt,
                {{3, 12 * 5}, // average 3, four keywords left
                 {4, 6 * 5},  // average 2, three left
                 {5, 5 * 5},  // current like the average: one more page
                 {6, 5 * 5},  // beyond the average, it had a next page: at least one more
                 {8, 27},     // 2 x 8/3 pages x 5 s = 26.67 s
                 {9, 22},     // (8/3 - 1) + 8/3 pages x 5 s = 21.67 s
                 {10, 13},    // 2.5 pages x 5 s = 12.5 s, rounded half up
                 {11, 8},     // 2.5 - 1 pages x 5 s = 7.5 s
                 {12, 5},     // 3 pages expected now
                 {15, 0}}},
        // Ten pages each at 10 s; after page 5 the interval drops to 4 s: page 6 still comes
        // 10 s later, then every 4 s.
        RunCase{"intervalLoweredMidRun",
                3,
                0,
                10,
                {10, 10, 10},
                10s,
                IntervalChange{5, 4, 4s},
                {{5, 25 * 10}, {6, 24 * 4}, {7, 23 * 4}, {10, 20 * 4}, {29, 4}, {30, 0}}},
        // Raised from 2 s to 6 s after page 3: the new interval counts at once.
        RunCase{"intervalRaisedMidRun",
                2,
                0,
                2,
                {10, 10},
                2s,
                IntervalChange{3, 6, 6s},
                {{3, 17 * 2}, {4, 16 * 6}, {5, 15 * 6}, {20, 0}}},
        // A timer that fires a little early does not make pages faster than the interval.
        RunCase{"neverBelowTheInterval", 1, 0, 5, {10}, 4900ms, std::nullopt, {{3, 7 * 5}, {9, 5}, {10, 0}}}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(RunEstimate, CountsDownBetweenPages)
{
    RunEstimate estimate;
    estimate.start(2, 0, 5s, kT0);
    EXPECT_EQ(estimate.remaining(kT0), 100s);
    EXPECT_EQ(estimate.remaining(kT0 + 2s), 98s);
    // A slow page: the count stops one page below where it began.
    EXPECT_EQ(estimate.remaining(kT0 + 9s), 95s);

    estimate.pageAnalysed(1, 1, kT0 + 9s);
    EXPECT_EQ(estimate.remaining(kT0 + 9s), 95s);
    EXPECT_EQ(estimate.remaining(kT0 + 11s), 93s);
}

TEST(RunEstimate, NothingLeftBeforeStartOrWithNoKeyword)
{
    RunEstimate estimate;
    EXPECT_EQ(estimate.remaining(kT0), 0s);
    estimate.start(3, 3, 5s, kT0);
    EXPECT_EQ(estimate.remaining(kT0), 0s);
}

TEST(RunEstimate, AKeywordWhoseEndWasNotReportedEndsWhenTheNextOneBegins)
{
    RunEstimate estimate;
    estimate.start(3, 0, 5s, kT0);
    estimate.pageAnalysed(1, 1, kT0 + 5s);
    estimate.pageAnalysed(1, 2, kT0 + 10s);
    estimate.pageAnalysed(2, 1, kT0 + 15s);
    // Keyword 1 took 2 pages: keyword 2 has one more to come, keyword 3 two.
    EXPECT_EQ(estimate.remaining(kT0 + 15s), 15s);
    estimate.keywordFinished(1); // late or repeated: no second count
    EXPECT_EQ(estimate.remaining(kT0 + 15s), 15s);
}

TEST(RunEstimate, StartingAgainForgetsThePreviousRun)
{
    RunEstimate estimate;
    estimate.start(2, 0, 5s, kT0);
    estimate.pageAnalysed(1, 1, kT0 + 30s);
    estimate.pageAnalysed(1, 2, kT0 + 60s);
    estimate.keywordFinished(1);
    estimate.start(2, 0, 5s, kT0 + 100s);
    EXPECT_EQ(estimate.remaining(kT0 + 100s), 100s);
}

struct TextCase {
    const char* name;
    int seconds;
    const char* text;
};

class RemainingText : public testing::TestWithParam<TextCase> {};

TEST_P(RemainingText, ShortChineseForm) { EXPECT_EQ(remainingText(seconds(GetParam().seconds)), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, RemainingText,
    testing::Values(TextCase{"zero", 0, "剩余约 0秒"}, TextCase{"seconds", 45, "剩余约 45秒"},
                    TextCase{"justUnderAMinute", 59, "剩余约 59秒"}, TextCase{"oneMinute", 60, "剩余约 1分00秒"},
                    TextCase{"minutesSeconds", 200, "剩余约 3分20秒"},
                    TextCase{"justUnderAnHour", 3599, "剩余约 59分59秒"}, TextCase{"oneHour", 3600, "剩余约 1小时00分"},
                    TextCase{"hourMinutes", 3900, "剩余约 1小时05分"},
                    TextCase{"secondsCutOff", 3959, "剩余约 1小时05分"},
                    TextCase{"overADay", 90061, "剩余约 25小时01分"}, TextCase{"negative", -5, "剩余约 0秒"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

} // namespace
