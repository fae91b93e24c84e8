#pragma once

#include "search/estimate.h"
#include "search/pageprofile.h"
#include "search/ports.h"
#include "search/queryurl.h"
#include "search/resultpage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quembry {

// "网页载入失败：" and what the failure means, with the browser's name of the error behind it.
std::string loadFailureMessage(const std::string& errorName);
// The page's form is unknown to the profile; the others are suggested.
std::string unknownPageMessage(const std::string& profile, const std::vector<std::string>& others);
std::string consentMessage();

// Where a run stands.
enum class RunState {
    Idle,            // no run: before the first, or after one ended
    Running,         // a page has been asked for, or is being read
    Resolving,       // the page's hidden redirects are being asked, one at a time
    WaitingForSolve, // on the block page: the user may solve it in the browser pane
    CoolingDown,     // waiting before the blocked or failed page is asked again
    SwitchingProxy,  // a new proxy is being taken; the page is asked through it next
};

// What a run does when the engine blocks it or a page does not load.
struct RunPolicy {
    bool waitOnBlock = false;            // wait on the block page instead of ending the run
    std::chrono::seconds blockWait{300}; // then ask the page again after this, doubled at each block of it
    int retries = 3;                     // how often a blocked or failed page is asked again
    std::chrono::seconds errorWait{0};   // a page that failed to load is asked again after this; 0: the run ends
    int jitter = 0;                      // each interval varies at random by up to this percentage
    bool solveInPane = false;            // the user may solve the block page in the browser pane
};

// What a run met on its way, told at its end.
struct RunSummary {
    int unresolvedRedirects = 0;   // rows left with the engine's redirect as their address
    std::vector<int> blockedAt;    // the requests (counted from 1) answered with the block page
    std::vector<int> failedAt;     // the requests whose page did not load
    std::chrono::seconds waited{}; // in all, on the block page and before asking again
    bool mayWait = false; // the run waits on blocks or failures, or switches proxies (else it ends as it always has)
    std::vector<std::pair<std::string, std::string>> setAside; // proxies set aside (HOST:PORT) and why
    int excluded = 0;                                          // rows the exclusion file left out
    int relatedAdded = -1;     // suggestions added to the related searches' file; -1: none collected
    int relatedUnwritable = 0; // suggestions left out of that file: GBK lacks their characters
};

// A duration as the status bar says it: "45 秒", "5 分钟", "2 分 30 秒", "1 小时".
std::string durationText(std::chrono::seconds duration);

// The summary as the status bar and the command line say it; empty when there is nothing to say.
std::string summaryText(const RunSummary& summary);

// One search run over the keyword list. The page cycle: a request goes to the browser; the
// browser's two events mark the top frame's document complete; the next tick of the timer
// finds the mark, reads the page and sends the next request or ends the run. The run tells
// the outside through its observer; it shows nothing itself.
class SearchRun final : public BrowserEvents {
public:
    // A search host given here replaces every profile's own host; without one the profile's is asked.
    SearchRun(BrowserPort& browser, TimerPort& timer, SettingsPort& settings, RunObserver& observer,
              std::optional<std::string> searchHost);

    // The engine's page form for the next runs; `others` are named when a page is not of this form.
    // Until it is set, the run has the default profile.
    void setProfile(const PageProfile& profile, std::vector<std::string> others = {});
    const PageProfile& profile() const { return profile_; }

    // What the next runs do on the block page and on a load failure.
    void setPolicy(const RunPolicy& policy) { policy_ = policy; }
    const RunPolicy& policy() const { return policy_; }
    // The random numbers in [0, 1) the intervals' jitter takes; tests set them.
    void setRandom(std::function<double()> random) { random_ = std::move(random); }

    // The proxies the next runs go through; without, the browser's own way out.
    void setProxies(ProxyPort* proxies) { proxies_ = proxies; }
    // The proxy in use (HOST:PORT); "" without proxies.
    std::string proxyInUse() const;

    // The rows the next runs leave out; none: every row is listed.
    void setRowFilter(const RowFilter* filter) { filter_ = filter; }
    // The count the related searches' collector tells for the summary.
    void setRelatedAdded(int added, int unwritable)
    {
        summary_.relatedAdded = added;
        summary_.relatedUnwritable = unwritable;
    }

    // Where hidden redirects are asked; without one they stay as the rows' addresses.
    void setResolver(RedirectResolver* resolver) { resolver_ = resolver; }

    // The imported keyword file's lines, untrimmed.
    void setKeywords(std::vector<std::string> lines) { Keywords = std::move(lines); }
    const std::vector<std::string>& keywords() const { return Keywords; }
    // The position the settings file kept.
    void setKeywordIndex(int32_t index) { KeywordIndex = index; }
    int32_t keywordIndex() const { return KeywordIndex; }

    // The position Search offers: KeywordIndex, lowered by one when above 1, so that the keyword
    // being searched when the last run ended is searched again.
    int32_t offerPosition();
    // A position past the keyword list (0 never is): Search starts at the first keyword instead.
    bool beyondList(int32_t position) const;
    // Starts a run at keyword `position` (counted from 0; below 0 is 0) and sends its first request.
    void start(int32_t position);
    // The run ends at the next page read, or at the next tick when no page comes; at once when
    // it waits on a block or before asking a page again.
    void stop();
    // Writes the settings file with the run's position; throws on failure.
    void savePosition();
    // The tick of the page timer.
    void tick();

    void NavigateComplete2(const FrameRef& frame, const std::u16string& url) override;
    void DocumentComplete(const FrameRef& frame, const std::u16string& url) override;

    RunState state() const { return state_; }
    // How long until a waiting run asks the page again; nothing when it is not waiting for that.
    std::optional<std::chrono::seconds> waitLeft() const;
    // What the run met so far (the last run's, after its end).
    const RunSummary& summary() const { return summary_; }
    bool running() const { return state_ != RunState::Idle; }
    RunEnd lastEnd() const { return lastEnd_; }
    bool stopRequested() const { return StopRequested; }
    bool hasNextPage() const { return HasNextPage; }
    int32_t linkCount() const { return LinkCount; }
    bool pageReady() const { return PageReadyMark; }
    bool holdsTopFrame() const { return TopFrame != nullptr; }
    const std::string& searchHost() const { return Query.SearchHost; }
    const std::string& queryPrefix() const { return Query.QueryPrefix; }
    const std::string& requestUrl() const { return Query.RequestUrl; }
    int32_t pageStart() const { return Query.PageStart; }
    // How long the run still needs, as of now; 0 when no run goes on.
    std::chrono::seconds timeLeft() const;

    // The clocks: the wall clock stamps rows, the steady one paces the estimate. Tests set them.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    using SteadyClock = std::function<RunEstimate::Clock::time_point()>;
    void setClocks(WallClock wall, SteadyClock steady);

    static constexpr int kPagesPerKeyword = 10;
    // A page not loaded this long after its request (or three intervals, if longer) has failed.
    static constexpr int kLoadTimeoutMs = 60000;

private:
    void firstRequest();
    void request(bool firstOfRun);
    // Sends RequestUrl (again) and arms the timer for the page.
    void send();
    // The block page: end, or wait for a solve or the wait's end.
    void blocked();
    // A page that did not load: end, or ask it again after the error wait.
    void loadFailed(RunEnd how, const std::string& message);
    // Through proxies, a page that did not load sets the proxy aside and asks again through the next.
    void proxyFailed(const std::string& reason);
    // Takes the next proxy not set aside (and, when asked, not yet blocked); false when none is left.
    bool switchProxy(bool avoidBlocked);
    // Takes proxy `index`; the request that follows waits until the browser has taken it.
    void takeProxy(size_t index);
    // Sends RequestUrl now, or once a new proxy has settled.
    void sendThroughProxy();
    // Saves the position and waits `firstWait`, doubled for each earlier retry of the page.
    void startWait(RunWait::Reason reason, std::chrono::seconds firstWait, bool solvable, const std::string& error);
    void endWait();
    // Whether the page the user's browsing brought is the result page of the blocked request.
    bool isBlockedRequestsPage(const PageSnapshot& page) const;
    int jitteredIntervalMs();
    void readPage();
    // Asks the page's hidden redirects one by one, then lists its rows.
    void resolveRedirects();
    void finishPage();
    void nextKeyword();
    // The end of a run: the timer stops, the settings file is written, the observer is told.
    void endRun(RunEnd how, const std::string& message = {});
    // The progress command's save, then the end: the run resumes at this keyword.
    void savePositionAndEnd(RunEnd how, const std::string& message = {});
    // A tick without a page: true when it ended the run (Stop, or the page took too long).
    bool pageWait(int elapsedMs);
    int pollIntervalMs();

    BrowserPort& browser_;
    TimerPort& timer_;
    SettingsPort& settings_;
    RunObserver& observer_;
    std::optional<std::string> hostOverride_;
    PageProfile profile_;
    std::vector<std::string> otherProfiles_;

    // Run state.
    std::vector<std::string> Keywords; // lines of the imported keyword file, untrimmed
    int32_t KeywordIndex = 0;          // next keyword to take; while searching, the current one counted from 1
    QueryUrls Query;                   // QueryPrefix, RequestUrl, PageStart and the encoder
    bool StopRequested = false;
    bool HasNextPage = false;
    int32_t LinkCount = 0;              // rows listed during this run
    std::vector<std::string> PageLinks; // targets already listed from the current page
    FrameRef TopFrame;                  // frame whose navigation completed first since the last page
    bool PageReadyMark = false;         // the top-level document completed since the last page read

    // A page read, waiting for its redirects to be asked before its rows are listed.
    struct PendingPage {
        PageVerdict verdict;
        std::string pageHost;
        int number = 0; // the keyword's page
        std::chrono::sys_seconds foundAt{};
        std::vector<bool> found; // for each redirect: where it leads is known
        size_t nextRedirect = 0;
        bool resolved = false; // every redirect has been asked
    };

    RunPolicy policy_;
    const RowFilter* filter_ = nullptr;
    ProxyPort* proxies_ = nullptr;
    std::vector<std::string> proxyNames_;
    size_t proxy_ = 0;                                 // the proxy in use
    bool proxySettling_ = false;                       // the proxy just taken needs a moment
    std::vector<bool> proxyBlocked_;                   // met the block page in this run
    std::vector<std::optional<std::string>> setAside_; // why a proxy is out of this run
    std::function<double()> random_;
    int requests_ = 0;     // requests sent during the run
    int blockRetries_ = 0; // blocks of the page being asked
    int errorRetries_ = 0; // load failures of the page being asked
    RunEstimate::Clock::time_point waitStart_{};
    std::chrono::seconds waitFor_{}; // the wait under way; 0: until the user solves it
    RedirectResolver* resolver_ = nullptr;
    std::optional<PendingPage> pending_;
    std::map<std::string, std::string> resolved_; // redirects asked during the run, and where they led
    std::vector<std::string> previousPage_;       // the targets the keyword's last page listed
    RunSummary summary_;
    RunState state_ = RunState::Idle;
    RunEnd lastEnd_ = RunEnd::None;
    int64_t waitedMs_ = 0; // since the last request
    RunEstimate estimate_;
    std::chrono::seconds estimateInterval_{0};
    WallClock wallClock_ = [] { return std::chrono::system_clock::now(); };
    SteadyClock steadyClock_ = [] { return RunEstimate::Clock::now(); };
};

} // namespace quembry
