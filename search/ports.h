#pragma once

#include "core/resultrow.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The outside world of a search run: browser, timer, observer, settings file, connectivity.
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
    // A result link: a link matching `select`, and, when `heading` is set, holding such an
    // element, whose text is then the title; otherwise the link's own text is.
    struct LinkRule {
        std::string select;
        std::string heading;
    };
    // Where a result element's target address is taken from: the `attribute` of the result
    // element itself, or of the first element inside it matching `select`; or, with `link`, the
    // address of the title's link.
    struct TargetSource {
        std::string select;
        std::string attribute;
        bool link = false;
    };
    // A result element: an element matching `select` that holds a `title` element; the title's
    // text is the row's title, the target the first of `targets` that gives an address.
    struct ItemRule {
        std::string select;
        std::string title;
        std::vector<TargetSource> targets;
    };
    std::vector<LinkRule> resultLinks;
    std::vector<ItemRule> resultItems;
    std::vector<std::string> nextSelectors;
    std::vector<std::string> blockSelectors;
    std::vector<std::string> consentSelectors;
    std::vector<std::string> relatedSelectors;
    // Count how many elements each selector above matches (for mending a profile).
    bool countSelectors = false;
};

// A result the page queries found: its target candidates in the profile's order (absolute
// addresses, or the attribute's text where it is none) and its title.
struct PageResult {
    std::vector<std::u16string> targets;
    std::u16string title;
};

// What the document held when the top-level load finished.
struct PageSnapshot {
    std::u16string location;
    std::u16string title;                   // the document's title
    std::optional<std::u16string> bodyText; // the body's outerText; none without a body
    std::vector<PageLink> links;            // in document order
    // Set when the top-level load failed at the network level (host not found, refused, time-out).
    std::optional<std::string> networkError;
    // The HTTP status when the server answered with an error status (404, 503, ...).
    std::optional<int> httpStatus;
    // By the page queries: the results in document order, whether any element of the next-page,
    // block or consent selectors is on the page, and the texts of the related searches.
    std::vector<PageResult> results;
    bool nextMark = false;
    bool blockMark = false;
    bool consentMark = false;
    std::vector<std::u16string> related;
    // With countSelectors: each selector and how many elements it matched, in the queries' order.
    std::vector<std::pair<std::string, int>> selectorMatches;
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
    // The pages the user's browsing loads raise the two events too (a run waits for a solve).
    virtual void setReportUserPages(bool report) { (void)report; }
    // Gives up the load under way; its page raises no events.
    virtual void stopLoading() {}
};

// Asks an engine's redirect where it leads, without following it, in the browser's session.
class RedirectResolver {
public:
    virtual ~RedirectResolver() = default;
    using Done = std::function<void(std::optional<std::string> target)>;
    // Asks `url` once; `done` gets the address its answer leads to (a Location, a refresh),
    // or nothing when there is none in time. One at a time: a new call replaces the last.
    virtual void resolve(const std::string& url, Done done) = 0;
    // Gives up the one under way; its `done` is not called.
    virtual void cancel() = 0;
};

// The proxies a run's requests go through, one at a time.
class ProxyPort {
public:
    virtual ~ProxyPort() = default;
    // The proxies by the names they are shown by (HOST:PORT), in the order they are tried.
    virtual std::vector<std::string> proxyNames() const = 0;
    // Every request from now on, pages and redirects alike, goes through proxy `index`. True
    // when that is another proxy than before: the next request then waits settleMs().
    virtual bool useProxy(size_t index) = 0;
    // How long the browser needs to take a new proxy before a request really goes through it.
    virtual int settleMs() const { return 0; }
};

// Rows a user never wants (the exclusion file): left out of the list and every file.
class RowFilter {
public:
    virtual ~RowFilter() = default;
    virtual bool excluded(const ResultRow& row) const = 0;
};

class TimerPort {
public:
    virtual ~TimerPort() = default;
    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
};

// How a run ended.
enum class RunEnd {
    None,
    KeywordsUsedUp,
    Stopped,
    Blocked,
    NetworkFailure,
    RowsNotKept,
    UnknownPage,      // a page with a next-page mark and no result: not a form the profile knows
    Consent,          // the engine asks the user to agree first
    LoadTimeout,      // a page that did not finish loading in time
    PositionNotSaved, // the run ended, but the settings file could not be written
};

// Whether a run that ended so saved its position on the way (the progress command's save).
bool positionSavedOnEnd(RunEnd end);

// Where a run stands after a page has been read.
struct RunProgress {
    int32_t keywordNumber = 0; // the keyword of the page, counted from 1
    int32_t keywordTotal = 0;  // lines of the keyword list
    int page = 0;              // the page of that keyword, from 1
    int32_t rowsSoFar = 0;     // rows listed during the run
    bool more = false;         // the run goes on after this page
};

// A run that waits: on the block page, or before asking a page again that did not load.
struct RunWait {
    enum class Reason { Block, LoadFailure };
    Reason reason = Reason::Block;
    std::chrono::seconds wait{}; // until the page is asked again; 0: until the user solves the block
    int attempt = 0;             // the asking again that comes after the wait, from 1
    int retries = 0;             // of at most so many
    bool solvable = false;       // the user may solve the block in the browser pane meanwhile
    std::string error;           // why the page did not load
};

// What a run tells the outside; everything else (texts, buttons, boxes, exit codes) is the
// observer's to make of it.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // A run has been set up and is about to send its first request.
    virtual void runStarted() {}
    // The first request of keyword number `keywordNumber` (counted from 1) is going out.
    virtual void keywordStarted(int32_t keywordNumber) { (void)keywordNumber; }
    // A row new on its page, the run's `rowNumber`-th (from 1). False when it could not be kept
    // (the command line's output failed): the run then ends with the position at this keyword.
    virtual bool rowFound(const ResultRow& row, int32_t rowNumber) = 0;
    // A result page has been read and its rows found.
    virtual void pageDone(const RunProgress& progress) { (void)progress; }
    // The run waits (its position already saved); it goes on by itself or ends.
    virtual void waiting(const RunWait& wait) { (void)wait; }
    // The wait is over and the run goes on.
    virtual void waitOver() {}
    // The run's requests go through this proxy from now on (HOST:PORT).
    virtual void proxyInUse(const std::string& name) { (void)name; }
    // The engine's suggested searches on the page just read, once each, in page order.
    virtual void relatedSearches(const std::vector<std::string>& suggestions) { (void)suggestions; }
    // The run has ended; `message` says what went wrong, when something did.
    virtual void runEnded(RunEnd how, const std::string& message) { (void)how, (void)message; }
};

// The settings a run reads and writes: the interval it is paced by, and the file that keeps
// its position.
class SettingsPort {
public:
    virtual ~SettingsPort() = default;
    // The interval field's number at this moment, or 1 when its text is not a number.
    virtual int intervalValue() = 0;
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
