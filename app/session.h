#pragma once

#include "browser/browserdata.h"
#include "browser/webbrowser.h"
#include "search/connectivity.h"
#include "search/searchrun.h"

#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWebEngineProfile;

namespace quembry {

// The program's browser profile: cookies, cache and history in AppDir/webdata, shared by the
// window and the command line.
QWebEngineProfile* makeWebProfile(const std::filesystem::path& appDir, QObject* parent);

// The run's poll timer over QTimer; each timeout calls the tick handler.
class QtTimerPort final : public TimerPort {
public:
    explicit QtTimerPort(std::function<void()> onTick);
    void setInterval(int milliseconds) override { timer_.setInterval(milliseconds); }
    int interval() const override { return timer_.interval(); }
    void setEnabled(bool enabled) override;
    bool enabled() const override { return timer_.isActive(); }
    QTimer& timer() { return timer_; }

private:
    QTimer timer_;
};

// A search run wired to its ports: the embedded browser on a profile, the poll timer, the
// connectivity test and the browser's data. The view and the settings file are the caller's.
// The window, the command line and the benchmarks all run searches through this one wiring.
class SearchSession final {
public:
    struct Options {
        std::optional<std::string> searchHost; // replaces every profile's host
        bool cleanAtRunStart = false;          // clear history and cookies in the "清空IE数据..." pause
    };

    SearchSession(QWebEngineProfile* profile, SearchView& view, SettingsPort& settings, const Options& options);
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    SearchRun& run() { return *run_; }
    WebEngineBrowser& browser() { return *browser_; }
    QtTimerPort& timer() { return *timer_; }
    WebEngineBrowserData& browserData() { return *browserData_; }

private:
    std::unique_ptr<WebEngineBrowser> browser_;
    std::unique_ptr<QtTimerPort> timer_;
    HostConnectivity connectivity_;
    std::unique_ptr<WebEngineBrowserData> browserData_;
    std::unique_ptr<SearchRun> run_;
};

} // namespace quembry
