#pragma once

#include "app/proxies.h"
#include "browser/browserdata.h"
#include "browser/redirectresolver.h"
#include "browser/webbrowser.h"
#include "search/connectivity.h"
#include "search/searchrun.h"

#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace quembry {

// The program's browser profile: cookies, cache and history in AppDir/webdata, shared by the
// window and the command line.
QWebEngineProfile* makeWebProfile(const std::filesystem::path& appDir, QObject* parent);

// The run's poll timer over QTimer; each timeout calls the tick handler.
class QtTimerPort final : public TimerPort {
public:
    explicit QtTimerPort(std::function<void()> onTick);
    // The window's own handler of the tick, in place of the one given first.
    void setTickHandler(std::function<void()> onTick) { onTick_ = std::move(onTick); }
    void setInterval(int milliseconds) override { timer_.setInterval(milliseconds); }
    int interval() const override { return timer_.interval(); }
    void setEnabled(bool enabled) override;
    bool enabled() const override { return timer_.isActive(); }
    QTimer& timer() { return timer_; }

private:
    QTimer timer_;
    std::function<void()> onTick_;
};

// A search run wired to its ports: the embedded browser on a profile, the poll timer, the
// connectivity test and the browser's data. The observer and the settings file are the caller's.
// The window, the command line and the benchmarks all run searches through this one wiring.
class SearchSession final {
public:
    struct Options {
        std::optional<std::string> searchHost; // replaces every profile's host
        std::vector<ProxyAddress> proxies{};   // the runs' requests go through these, one at a time
    };

    SearchSession(QWebEngineProfile* profile, RunObserver& observer, SettingsPort& settings, const Options& options);
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    SearchRun& run() { return *run_; }
    WebEngineBrowser& browser() { return *browser_; }
    QtTimerPort& timer() { return *timer_; }
    WebEngineBrowserData& browserData() { return *browserData_; }
    ConnectivityPort& connectivity() { return connectivity_; }
    // The proxies of the next runs; none: the browser's own way out.
    void setProxies(std::vector<ProxyAddress> proxies);

private:
    std::unique_ptr<WebEngineBrowser> browser_;
    std::unique_ptr<WebEngineRedirectResolver> resolver_;
    std::shared_ptr<ProxyLogin> proxyLogin_ = std::make_shared<ProxyLogin>();
    std::unique_ptr<ApplicationProxies> proxies_;
    std::unique_ptr<QtTimerPort> timer_;
    HostConnectivity connectivity_;
    std::unique_ptr<WebEngineBrowserData> browserData_;
    std::unique_ptr<SearchRun> run_;
};

} // namespace quembry
