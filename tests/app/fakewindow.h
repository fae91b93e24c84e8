#pragma once

#include "app/runpresenter.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quembry::test {

struct Row {
    std::string target;
    std::string title;
    bool operator==(const Row&) const = default;
};

// The window as the presenter sees it: texts, buttons, boxes and rows, kept for the test.
class FakeView final : public RunWindow {
public:
    std::map<StatusPanel, std::string> status;
    bool searchEnabled = true, stopEnabled = true, importEnabled = true;
    std::vector<std::string> boxes; // "info:...", "message:...", "error:..."
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> offered; // values shown in the input box
    std::vector<Row> rows;
    std::vector<ResultRow> fullRows; // with where and when each was found
    int pauses = 0;
    bool running = false;
    std::function<void()> onMessage; // runs while a message box is open

    void setStatusText(StatusPanel panel, const std::string& text) override { status[panel] = text; }
    void setSearchEnabled(bool e) override { searchEnabled = e; }
    void setStopEnabled(bool e) override { stopEnabled = e; }
    void setImportEnabled(bool e) override { importEnabled = e; }
    void showInformation(const std::string& t) override { boxes.push_back("info:" + t); }
    void showMessage(const std::string& t) override
    {
        boxes.push_back("message:" + t);
        if (onMessage)
            onMessage();
    }
    void showError(const std::string& t) override { boxes.push_back("error:" + t); }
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
    void addResult(const ResultRow& row) override
    {
        rows.push_back({row.target, row.title});
        fullRows.push_back(row);
    }
    void runStateChanged(bool r) override { running = r; }

    // The last error box's text, or "" when none was shown.
    std::string lastError() const
    {
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
            if (it->starts_with("error:"))
                return it->substr(6);
        return {};
    }
};

} // namespace quembry::test
