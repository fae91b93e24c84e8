#pragma once

#include "files/related.h"
#include "search/searchrun.h"
#include "settings/options.h"

#include <optional>
#include <string>

namespace quembry {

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

// The main window as the run's presenter drives it. Texts are UTF-8.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    virtual void setStatusText(StatusPanel panel, const std::string& text) = 0;
    virtual void setSearchEnabled(bool enabled) = 0;
    virtual void setStopEnabled(bool enabled) = 0;
    virtual void setImportEnabled(bool enabled) = 0;
    virtual void showInformation(const std::string& text) = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual void showError(const std::string& text) = 0;
    // Input box; nullopt on Cancel.
    virtual std::optional<std::string> inputQuery(const std::string& caption, const std::string& prompt,
                                                  const std::string& value) = 0;
    virtual void repaint() = 0;
    // Waits on the UI thread; the window stays painted.
    virtual void pause(int milliseconds) = 0;
    virtual void clearResults() = 0;
    // Adds a result row to the list and scrolls it into view.
    virtual void addResult(const ResultRow& row) = 0;
    // A run has started (true) or ended (false); Stop alone does not end it.
    virtual void runStateChanged(bool running) { (void)running; }
    // After each result page read.
    virtual void pageDone(const RunProgress& progress) { (void)progress; }
};

// The run's policy from the options file's [run] group; the window lets the user solve a block.
RunPolicy runPolicy(const RunOptions& options, bool window);

// What a wait says: "遇到验证页，5 分钟后重试（第 1/3 次）" on the command line; in the
// window's status bar "遇到验证页：请在下方网页中完成验证，5 分钟后重试（1/3）", `left` being the
// time still to wait (whole minutes, rounded up, from a minute on).
std::string waitText(const RunWait& wait);
std::string waitStatusText(const RunWait& wait, std::chrono::seconds left);

// The window's side of a run: the Search, Stop and progress commands with their checks and
// boxes, and what the run's events show in the status bar and on the tool buttons.
class RunPresenter final : public RunObserver {
public:
    explicit RunPresenter(RunWindow& window) : window_(window) {}

    // The run, the connectivity test and the browser data cleared at a run's start.
    void attach(SearchRun& run, ConnectivityPort& connectivity, BrowserDataCleaner* cleaner = nullptr);

    // Search: the connectivity test, the keyword check, the position prompt, then the run.
    void search();
    // Stop: the run ends at its next page; 搜索 is possible again at once.
    void stop();
    // The progress command: the position into the settings file, then its confirmation.
    void saveProgress();
    // Where the next runs' suggested searches go; none: they are not collected.
    void collectRelated(RelatedKeywordFile* file) { related_ = file; }

    // RunObserver
    void runStarted() override;
    void keywordStarted(int32_t keywordNumber) override;
    bool rowFound(const ResultRow& row, int32_t rowNumber) override;
    void pageDone(const RunProgress& progress) override;
    void waiting(const RunWait& wait) override;
    void waitOver() override;
    void proxyInUse(const std::string& name) override;
    void relatedSearches(const std::vector<std::string>& suggestions) override;
    // Tells the time still to wait, once a second while the run waits.
    void showWaitLeft();
    void runEnded(RunEnd how, const std::string& message) override;

private:
    void showIdleButtons();
    std::string searchingText() const;

    RunWindow& window_;
    std::optional<RunWait> wait_; // the wait under way
    std::string proxy_;           // the proxy in use, HOST:PORT
    SearchRun* run_ = nullptr;
    ConnectivityPort* connectivity_ = nullptr;
    BrowserDataCleaner* cleaner_ = nullptr;
    RelatedKeywordFile* related_ = nullptr;
};

} // namespace quembry
