/*
 * Keeps running totals of a search run and turns them into a time left. Page events build up the
 * current keyword, and its end moves its pages into the finished totals. The estimate itself only
 * reads this state, so it can be asked for between events. Callers supply each time.
 */
#include "search/estimate.h"

#include <algorithm>
#include <cstdio>

namespace quembry {

using std::chrono::milliseconds;

void RunEstimate::start(int keywordCount, int firstKeyword, std::chrono::seconds interval, Clock::time_point at)
{
    *this = RunEstimate();
    started_ = true;
    keywords_ = std::max(0, keywordCount - std::max(0, firstKeyword));
    interval_ = interval;
    lastEvent_ = at;
}

void RunEstimate::pageAnalysed(int keywordNumber, int page, Clock::time_point at)
{
    if (current_ != 0 && keywordNumber != current_)
        finishCurrent(); // a keyword whose end was not reported ended all the same
    current_ = keywordNumber;
    currentPages_ = std::max(currentPages_, page);
    lastEvent_ = at;
    if (measured_ == 0)
        firstMeasured_ = at;
    lastMeasured_ = at;
    ++measured_;
}

void RunEstimate::keywordFinished(int keywordNumber)
{
    // Closing a keyword sets current_ to 0, so a second report of the same end is ignored and its
    // pages are not added twice.
    if (keywordNumber == current_)
        finishCurrent();
}

void RunEstimate::finishCurrent()
{
    ++finished_;
    finishedPages_ += currentPages_;
    current_ = 0;
    currentPages_ = 0;
}

void RunEstimate::setInterval(std::chrono::seconds interval)
{
    if (interval == interval_)
        return;
    interval_ = interval;
    // The gaps measured so far are the old pace; the next tick runs at the new one.
    measured_ = 0;
}

std::chrono::seconds RunEstimate::remaining(Clock::time_point now) const
{
    if (!started_)
        return {};
    // Pages as a fraction over `per`, the number of finished keywords the average comes from.
    const int64_t per = finished_ > 0 ? finished_ : 1;
    const int64_t averageTimesPer = finished_ > 0 ? finishedPages_ : kPageLimit;
    int64_t pagesTimesPer = 0;
    if (current_ != 0 && currentPages_ < kPageLimit) {
        // With 2 keywords finished over 7 pages, per is 2 and the average of 3.5 stays exact as 7.
        // On page 4, expected is min(20, max(7, 10)) = 10, and 10 - 8 leaves 2 halves, one more
        // page.
        const int64_t expected =
            std::min<int64_t>(kPageLimit * per, std::max<int64_t>(averageTimesPer, (currentPages_ + 1) * per));
        pagesTimesPer += expected - currentPages_ * per;
    }
    const int notStarted = std::max(0, keywords_ - finished_ - (current_ != 0 ? 1 : 0));
    pagesTimesPer += notStarted * averageTimesPer;
    if (pagesTimesPer == 0)
        return {};

    milliseconds perPage = interval_;
    // Three measured pages span two gaps, hence the divisor; below two pages it would be zero or
    // negative.
    if (measured_ >= 2)
        perPage = std::max(perPage,
                           std::chrono::duration_cast<milliseconds>(lastMeasured_ - firstMeasured_) / (measured_ - 1));
    // Waiting counts for at most one page's time, so an overdue page does not eat into the time of
    // those after it.
    const milliseconds sinceLast =
        std::clamp(std::chrono::duration_cast<milliseconds>(now - lastEvent_), milliseconds(0), perPage);
    const int64_t left = std::max<int64_t>(0, perPage.count() * pagesTimesPer / per - sinceLast.count());
    // Adding 500 before the division rounds to the nearest second: 1499 ms gives 1, 1500 ms gives
    // 2.
    return std::chrono::seconds((left + 500) / 1000);
}

std::string remainingText(std::chrono::seconds left)
{
    const long long s = std::max<long long>(0, left.count());
    char text[64];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "剩余约 %lld小时%02lld分", s / 3600, s % 3600 / 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "剩余约 %lld分%02lld秒", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "剩余约 %lld秒", s);
    return text;
}

} // namespace quembry
