#pragma once

#include "search/estimate.h"
#include "search/pageprofile.h"
#include "search/ports.h"
#include "search/queryurl.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quembry {

// How the last run ended.
enum class RunEnd {
    None,
    KeywordsUsedUp,
    Stopped,
    Blocked,
    NetworkFailure,
    RowsNotKept,
    UnknownPage, // a page with a next-page mark and no result link: not a form the profile knows
    Consent,     // the engine asks the user to agree first
    LoadTimeout, // a page that did not finish loading in time
};

// "网页载入失败：" and what the failure means, with the browser's name of the error behind it.
std::string loadFailureMessage(const std::string& errorName);
// The page's form is unknown to the profile; the others are suggested.
std::string unknownPageMessage(const std::string& profile, const std::vector<std::string>& others);
std::string consentMessage();

// One search run over the keyword list: the run state and the handlers that act on it.
// The page cycle: a tick of the timer finds the page-ready mark set by the top frame's
// document completion, analyses the page and sends the next request or ends the run.
class SearchRun final : public BrowserEvents {
public:
    // A search host given here replaces every profile's own host; without one the profile's is asked.
    SearchRun(BrowserPort& browser, TimerPort& timer, SearchView& view, SettingsPort& settings,
              ConnectivityPort& connectivity, std::optional<std::string> searchHost);

    void setDataCleaner(BrowserDataCleaner* cleaner) { cleaner_ = cleaner; }
    // The engine's page form for the next runs; `others` are named when a page is not of this form.
    // Until it is set, the run has the classic form.
    void setProfile(const PageProfile& profile, std::vector<std::string> others = {});
    const PageProfile& profile() const { return profile_; }

    void N2Click();           // Search
    void N3Click();           // Stop
    void Button1Click();      // first request of a run
    void BitBtn1Click();      // end of a run
    void SpeedButton8Click(); // progress command: save the position, confirm
    void Timer1Timer();       // poll tick

    void NavigateComplete2(const FrameRef& frame, const std::u16string& url) override;
    void DocumentComplete(const FrameRef& frame, const std::u16string& url) override;

    std::string RedirectPrefix() const;
    // How long the run still needs, as of now; 0 when no run goes on.
    std::chrono::seconds timeLeft() const;
    RunEnd lastEnd() const { return lastEnd_; }
    bool running() const { return running_; }

    // Run state.
    std::vector<std::string> Keywords; // lines of the imported keyword file, untrimmed
    int32_t KeywordIndex = 0;          // next keyword to take; while searching, the current one counted from 1
    bool StopRequested = false;
    bool HasNextPage = false;
    int32_t LinkCount = 0;              // rows listed during this run
    std::vector<std::string> PageLinks; // targets already listed from the current page
    FrameRef TopFrame;                  // frame whose navigation completed first since the last page
    int PageReadyMark = 0;              // 9: the top-level document completed
    int BlockMark = 0;                  // 9: the page being analysed is the block page
    std::vector<std::string> Memo1;     // the page text, line by line
    QueryUrls Query;                    // QueryPrefix, RequestUrl, PageStart, the encoder

    static constexpr int kMarkerLineBytes = 4096;
    static constexpr int kPagesPerKeyword = 10;
    // A page not loaded this long after its request (or three intervals, if longer) has failed.
    static constexpr int kLoadTimeoutMs = 60000;

    // The clocks: the wall clock stamps rows, the steady one paces the estimate. Tests set them.
    std::function<std::chrono::system_clock::time_point()> wallClock = [] { return std::chrono::system_clock::now(); };
    std::function<RunEstimate::Clock::time_point()> steadyClock = [] { return RunEstimate::Clock::now(); };

private:
    void AnalyzeResultPage();
    void navigateDroppingErrors();
    void endRun(RunEnd how);
    // A tick without a page: true when it ended the run (Stop, or the page took too long).
    bool pageWait(int elapsedMs);
    int pollIntervalMs();

    BrowserPort& browser_;
    TimerPort& timer_;
    SearchView& view_;
    SettingsPort& settings_;
    ConnectivityPort& connectivity_;
    BrowserDataCleaner* cleaner_ = nullptr;
    std::optional<std::string> hostOverride_;
    PageProfile profile_;
    std::vector<std::string> otherProfiles_;
    RunEnd lastEnd_ = RunEnd::None;
    int64_t waitedMs_ = 0; // since the last request
    RunEstimate estimate_;
    std::chrono::seconds estimateInterval_{0};
    bool running_ = false;
};

} // namespace quembry
