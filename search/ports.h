#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The outside world of a search run: browser, timer, view, settings file, connectivity.
namespace quembry {

// A browser frame, compared by identity only.
struct BrowserFrame {};
using FrameRef = std::shared_ptr<const BrowserFrame>;

struct PageLink {
    std::u16string href; // absolute address
    std::u16string text; // innerText
};

// What the browser looks for in every document, for the engine's page form (CSS selectors).
struct PageQueries {
    // A result link matches `select`, and holds a `heading` element when that is set.
    struct LinkRule {
        std::string select;
        std::string heading;
    };
    std::vector<LinkRule> resultLinks;
    std::vector<std::string> nextSelectors;
    std::vector<std::string> blockSelectors;
    std::vector<std::string> consentSelectors;
};

// What the document held when the top-level load finished.
struct PageSnapshot {
    std::u16string location;
    std::optional<std::u16string> bodyText; // the body's outerText; none without a body
    std::vector<PageLink> links;            // in document order
    // Set when the top-level load failed at the network level (host not found, refused, time-out).
    std::optional<std::string> networkError;
    // By the page queries: the result links in document order, each with its title as text,
    // and whether any element of the next-page, block or consent selectors is on the page.
    std::vector<PageLink> results;
    bool nextMark = false;
    bool blockMark = false;
    bool consentMark = false;
};

class BrowserEvents {
public:
    virtual ~BrowserEvents() = default;
    virtual void NavigateComplete2(const FrameRef& frame, const std::u16string& url) = 0;
    virtual void DocumentComplete(const FrameRef& frame, const std::u16string& url) = 0;
};

class BrowserPort {
public:
    virtual ~BrowserPort() = default;
    // Starts loading and returns at once; may throw.
    virtual void Navigate(const std::string& url) = 0;
    // Empty before the first document.
    virtual std::u16string LocationURL() const = 0;
    // The current document, or null when none is held.
    virtual const PageSnapshot* Document() const = 0;
    // What to look for in the documents from now on, and whether their own scripts run.
    virtual void setPageQueries(const PageQueries& queries) { (void)queries; }
    virtual void setScriptsEnabled(bool enabled) { (void)enabled; }
    // Between runs the user may browse in the page (its links, its forms); such pages raise no
    // events and are no document of a run.
    virtual void setUserBrowsing(bool allowed) { (void)allowed; }
    // Gives up the load under way; its page raises no events.
    virtual void stopLoading() {}
};

class TimerPort {
public:
    virtual ~TimerPort() = default;
    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
};

// A result row as a run lists it, with where and when it was found.
struct ResultRow {
    std::string target;  // CP936
    std::string title;   // CP936
    std::string keyword; // CP936, the keyword line as searched (trimmed)
    int page = 0;        // the keyword's result page, 1 to 10
    int rank = 0;        // the row's place among the rows of that page, from 1
    std::chrono::sys_seconds foundAt{};
};

// The status bar's seven panels, left to right.
enum class StatusPanel {
    TotalCaption = 0,    // "总数："
    KeywordCount = 1,    // lines of the imported keyword file
    ProgressCaption = 2, // "进程："
    KeywordNumber = 3,   // the keyword being searched, counted from 1
    CountCaption = 4,    // "数量："
    LinkCount = 5,       // rows listed during the run
    Message = 6,         // run and merge status texts
};
inline constexpr int kStatusPanelCount = 7;

// Texts are UTF-8; targets and titles are CP936 byte strings.
class SearchView {
public:
    virtual ~SearchView() = default;
    virtual void setStatusText(StatusPanel panel, const std::string& text) = 0;
    virtual void setSearchEnabled(bool enabled) = 0;
    virtual void setStopEnabled(bool enabled) = 0;
    virtual void setImportEnabled(bool enabled) = 0;
    // The interval field: its number at this moment, or 1 when its text is not a number.
    virtual int intervalValue() = 0;
    virtual void showInformation(const std::string& text) = 0;
    virtual void showMessage(const std::string& text) = 0;
    // Input box; nullopt on Cancel.
    virtual std::optional<std::string> inputQuery(const std::string& caption, const std::string& prompt,
                                                  const std::string& value) = 0;
    virtual void repaint() = 0;
    // Waits on the UI thread for the start of a run; the window stays painted.
    virtual void pause(int milliseconds) = 0;
    virtual void clearResults() = 0;
    // Adds a result row and scrolls it into view. False when the row could not be kept (the
    // command line's output failed): the run then ends with the position at this keyword.
    virtual bool addResult(const ResultRow& row) = 0;
    // A run has started (true) or ended (false); Stop alone does not end it.
    virtual void runStateChanged(bool running) { (void)running; }
    // After each analysed result page (not the block page).
    virtual void pageAnalysed(int keywordNumber, int keywordTotal, int page, int rowsSoFar)
    {
        (void)keywordNumber, (void)keywordTotal, (void)page, (void)rowsSoFar;
    }
};

class SettingsPort {
public:
    virtual ~SettingsPort() = default;
    // Writes quembry.ini from the controls and the run's KeywordIndex; throws on failure.
    virtual void WriteSettingsFile(int32_t keywordIndex) = 0;
};

class ConnectivityPort {
public:
    virtual ~ConnectivityPort() = default;
    // The last IPv4 address of the local host name, or "" when it cannot be looked up.
    virtual std::string GetLocalIPAddress() = 0;
};

// Empties the embedded browser's history of visited pages at the start of a run.
class BrowserDataCleaner {
public:
    virtual ~BrowserDataCleaner() = default;
    virtual void clearBrowserData() = 0;
};

} // namespace quembry
