#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quembry {

// How long a search run still needs: the pages still expected times the time one page takes.
// Fed with the run's events, each with its own time, so it needs no clock of its own.
//
// Pages still expected: the rest of the current keyword, taken to run as long as the
// finished keywords did on average but at least one page more (its last page had a next
// page) and at most to the page limit; plus every keyword not yet started at that average
// (10 pages before any keyword finished). Time per page: the mean time between page analyses
// since the run started or the interval last changed, never below the interval; the interval
// itself until two pages are measured.
class RunEstimate final {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kPageLimit = 10; // result pages a keyword gets at most

    // A run over the keywords firstKeyword (counted from 0) to keywordCount - 1.
    void start(int keywordCount, int firstKeyword, std::chrono::seconds interval, Clock::time_point at);
    // A result page was analysed: keyword counted from 1 as the status bar shows it, page from 1.
    void pageAnalysed(int keywordNumber, int page, Clock::time_point at);
    // The keyword has no further page: its last page had no next page, or it reached the limit.
    void keywordFinished(int keywordNumber);
    // The poll interval changed; the pace is measured afresh from the next page analysed.
    void setInterval(std::chrono::seconds interval);

    // The time still needed as of `now`, to the nearest second; it counts down between pages.
    std::chrono::seconds remaining(Clock::time_point now) const;

private:
    void finishCurrent();

    bool started_ = false;
    int keywords_ = 0; // keywords of the run
    std::chrono::milliseconds interval_{0};
    Clock::time_point lastEvent_; // the run's start or its last page analysed

    int finished_ = 0;          // keywords finished
    int64_t finishedPages_ = 0; // their pages
    int current_ = 0;           // keyword being fetched, 0 between keywords
    int currentPages_ = 0;      // its pages analysed

    int measured_ = 0; // pages analysed since the pace was last reset
    Clock::time_point firstMeasured_;
    Clock::time_point lastMeasured_;
};

// The estimate as the window and the command line show it: "剩余约 1小时05分",
// "剩余约 3分20秒", "剩余约 45秒" (UTF-8; minutes and seconds are cut, not rounded).
std::string remainingText(std::chrono::seconds left);

} // namespace quembry
