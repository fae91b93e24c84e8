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

class FakeTimer final : public TimerPort {
public:
    int intervalMs = 8000;
    bool on = false;
    void setInterval(int ms) override { intervalMs = ms; }
    int interval() const override { return intervalMs; }
    void setEnabled(bool e) override { on = e; }
    bool enabled() const override { return on; }
};

struct Row {
    std::string target;
    std::string title;
    bool operator==(const Row&) const = default;
};

class FakeView final : public SearchView {
public:
    std::map<StatusPanel, std::string> status;
    bool searchEnabled = true, stopEnabled = true, importEnabled = true;
    int interval = 5;
    std::vector<std::string> boxes; // "info:...", "message:...", "error:..."
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> offered; // values shown in the input box
    std::vector<Row> rows;
    int pauses = 0;
    std::function<void()> onMessage; // runs while a message box is open

    void setStatusText(StatusPanel panel, const std::string& text) override { status[panel] = text; }
    void setSearchEnabled(bool e) override { searchEnabled = e; }
    void setStopEnabled(bool e) override { stopEnabled = e; }
    void setImportEnabled(bool e) override { importEnabled = e; }
    int intervalValue() override { return interval; }
    void showInformation(const std::string& t) override { boxes.push_back("info:" + t); }
    void showMessage(const std::string& t) override
    {
        boxes.push_back("message:" + t);
        if (onMessage)
            onMessage();
    }
    std::optional<std::string> inputQuery(const std::string& caption, const std::string& prompt,
                                          const std::string& value) override
    {
        boxes.push_back("input:" + caption + "|" + prompt);
        offered.push_back(value);
        if (answers.empty())
            return value;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void repaint() override {}
    void pause(int) override { ++pauses; }
    void clearResults() override
    {
        rows.clear();
        fullRows.clear();
    }
    bool keepRows = true; // false: the view cannot keep rows, as a failed output
    bool running = false;
    std::vector<ResultRow> fullRows; // with where and when each was found
    bool addResult(const ResultRow& row) override
    {
        if (!keepRows)
            return false;
        rows.push_back({row.target, row.title});
        fullRows.push_back(row);
        return true;
    }
    void runStateChanged(bool r) override { running = r; }
};

class FakeSettings final : public SettingsPort {
public:
    std::vector<int> writtenPositions; // line 2 of each write
    bool fail = false;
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

} // namespace quembry::test
