#pragma once

#include "core/codepage.h"
#include "search/ports.h"
#include "search/searchrun.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quembry::test {

// A browser whose pages a test makes up; a navigation completes when the test says so.
class FakeBrowser final : public BrowserPort {
public:
    std::function<PageSnapshot(const std::string& url)> pageFor;
    std::vector<std::string> navigations;
    std::optional<std::string> pending;
    std::optional<PageSnapshot> current;
    BrowserEvents* events = nullptr;
    FrameRef top = std::make_shared<BrowserFrame>();
    bool throwOnNavigate = false;
    int stops = 0;
    void stopLoading() override
    {
        ++stops;
        pending.reset();
    }

    void Navigate(const std::string& url) override
    {
        navigations.push_back(url);
        pending = url;
        if (throwOnNavigate)
            throw std::runtime_error("navigation refused");
    }
    std::u16string LocationURL() const override { return current ? current->location : std::u16string(); }
    const PageSnapshot* Document() const override { return current ? &*current : nullptr; }

    // Loads the pending page: the top frame commits and completes.
    void complete()
    {
        const std::string url = *pending;
        pending.reset();
        PageSnapshot page = pageFor(url);
        if (page.location.empty())
            page.location = fromAnsi(url);
        current = std::move(page);
        events->NavigateComplete2(top, current->location);
        events->DocumentComplete(top, current->location);
    }
};

// Answers the run's redirects from a table; at once, or when the test says so.
class FakeResolver final : public RedirectResolver {
public:
    std::map<std::string, std::string> targets; // a redirect missing here leads nowhere
    std::vector<std::string> asked;
    bool deferred = false;
    Done pending;
    int cancels = 0;

    void resolve(const std::string& url, Done done) override
    {
        asked.push_back(url);
        if (deferred) {
            pending = std::move(done);
            return;
        }
        const auto it = targets.find(url);
        done(it == targets.end() ? std::nullopt : std::optional(it->second));
    }
    void cancel() override
    {
        ++cancels;
        pending = nullptr;
    }
    // Answers the deferred one.
    void answer()
    {
        Done done = std::move(pending);
        pending = nullptr;
        const auto it = targets.find(asked.back());
        done(it == targets.end() ? std::nullopt : std::optional(it->second));
    }
};

class FakeTimer final : public TimerPort {
public:
    int intervalMs = 8000;
    bool on = false;
    std::vector<int> armed; // the interval each time the timer was started
    void setInterval(int ms) override { intervalMs = ms; }
    int interval() const override { return intervalMs; }
    void setEnabled(bool e) override
    {
        if (e && !on)
            armed.push_back(intervalMs);
        on = e;
    }
    bool enabled() const override { return on; }
};

// What a run told its observer, in order.
class RecordingObserver final : public RunObserver {
public:
    std::vector<std::string> events; // "started", "keyword 2", "page 1/3 p2 rows 6", "ended 3 message"
    std::vector<ResultRow> rows;
    bool keepRows = true; // false: the rows cannot be kept, as a failed output

    void runStarted() override { events.push_back("started"); }
    void keywordStarted(int32_t n) override { events.push_back("keyword " + std::to_string(n)); }
    bool rowFound(const ResultRow& row, int32_t rowNumber) override
    {
        if (!keepRows)
            return false;
        rows.push_back(row);
        events.push_back("row " + std::to_string(rowNumber));
        return true;
    }
    void pageDone(const RunProgress& p) override
    {
        events.push_back("page " + std::to_string(p.keywordNumber) + "/" + std::to_string(p.keywordTotal) + " p" +
                         std::to_string(p.page) + " rows " + std::to_string(p.rowsSoFar) + (p.more ? " more" : ""));
    }
    void waiting(const RunWait& w) override
    {
        events.push_back(std::string(w.reason == RunWait::Reason::Block ? "block" : "failure") + " wait " +
                         std::to_string(w.wait.count()) + "s " + std::to_string(w.attempt) + "/" +
                         std::to_string(w.retries) + (w.solvable ? " solvable" : ""));
    }
    void waitOver() override { events.push_back("wait over"); }
    void runEnded(RunEnd how, const std::string& message) override
    {
        events.push_back("ended " + std::to_string(static_cast<int>(how)) + (message.empty() ? "" : " " + message));
    }
};

class FakeSettings final : public SettingsPort {
public:
    std::vector<int> writtenPositions; // line 2 of each write
    bool fail = false;
    int interval = 5;
    int intervalValue() override { return interval; }
    void WriteSettingsFile(int32_t keywordIndex) override
    {
        if (fail)
            throw std::runtime_error("File access denied");
        writtenPositions.push_back(keywordIndex - 1);
    }
};

class FakeConnectivity final : public ConnectivityPort {
public:
    std::string address = "192.0.2.7";
    int calls = 0;
    std::string GetLocalIPAddress() override
    {
        ++calls;
        return address;
    }
};

inline std::string param(const std::string& url, const std::string& key)
{
    const auto at = url.find("&" + key + "=");
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size() + 2;
    return url.substr(from, url.find('&', from) - from);
}

// Result pages of a made-up engine in the classic form: `links` results a page, "下一页" until
// the keyword's last page.
struct Engine {
    int links = 3;
    std::map<std::string, int> pagesOf;  // q value -> pages; default 2
    std::set<std::string> blocked;       // URLs answered with the block page
    std::map<std::string, int> blockFor; // URLs answered with the block page so many times first
    std::map<std::string, int> failFor;  // URLs that fail to load so many times first

    PageSnapshot page(const std::string& url)
    {
        PageSnapshot p;
        p.location = fromAnsi(url);
        if (auto f = failFor.find(url); f != failFor.end() && f->second > 0) {
            --f->second;
            p.bodyText = u"无法访问此网站";
            p.networkError = "net::ERR_CONNECTION_RESET";
            return p;
        }
        const auto again = blockFor.find(url);
        if (blocked.count(url) || (again != blockFor.end() && again->second-- > 0)) {
            p.bodyText = u"我们的系统检测到异常流量\nGoogle很抱歉...\n";
            p.links.push_back({u"http://127.0.0.1:9/url?q=http://blocked.example/&sa=U", u"blocked"});
            return p;
        }
        const std::string q = param(url, "q");
        const int start = std::stoi(param(url, "start"));
        const auto it = pagesOf.find(q);
        const int pages = it == pagesOf.end() ? 2 : it->second;
        std::u16string body = u"搜索结果\n";
        for (int i = 0; i < links; ++i) {
            const std::string target = "http://" + q + "-" + std::to_string(start + i + 1) + ".example/";
            p.links.push_back(
                {u"http://127.0.0.1:9/url?q=" + fromAnsi(target) + u"&sa=U&ved=1", u"标题 " + fromAnsi(target)});
            body += u"结果\n";
        }
        p.links.push_back({u"http://127.0.0.1:9/preferences", u"设置"});
        if (start / 100 + 1 < pages)
            body += u"1 2 3 下一页\n";
        p.bodyText = body;
        return p;
    }
};

} // namespace quembry::test
