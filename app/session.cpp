#include "app/session.h"

#include "ui/filedialogs.h"
#include "ui/guard.h"

#include <QNetworkProxy>
#include <QWebEngineProfile>

namespace quembry {

QWebEngineProfile* makeWebProfile(const std::filesystem::path& appDir, QObject* parent)
{
    auto* profile = new QWebEngineProfile(QStringLiteral("quembry"), parent);
    profile->setPersistentStoragePath(qStringFromPath(appDir / "webdata"));
    profile->setCachePath(qStringFromPath(appDir / "webdata" / "cache"));
    return profile;
}

QtTimerPort::QtTimerPort(std::function<void()> onTick) : onTick_(std::move(onTick))
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, guarded([this] { onTick_(); }));
}

void QtTimerPort::setEnabled(bool enabled)
{
    // Enabling a running timer keeps its phase, as a window timer does.
    if (enabled && !timer_.isActive())
        timer_.start();
    else if (!enabled)
        timer_.stop();
}

SearchSession::SearchSession(QWebEngineProfile* profile, RunObserver& observer, SettingsPort& settings,
                             const Options& options)
{
    browser_ = std::make_unique<WebEngineBrowser>(profile);
    timer_ = std::make_unique<QtTimerPort>([this] { run_->tick(); });
    timer_->setInterval(8000); // Timer1's designed interval; a run sets its own
    browserData_ = std::make_unique<WebEngineBrowserData>(profile);
    browserData_->addPage(browser_->page());
    resolver_ = std::make_unique<WebEngineRedirectResolver>(profile);
    browser_->setProxyLogin(proxyLogin_);
    resolver_->setProxyLogin(proxyLogin_);
    run_ = std::make_unique<SearchRun>(*browser_, *timer_, settings, observer, options.searchHost);
    run_->setResolver(resolver_.get());
    setProxies(options.proxies);
    browser_->setEvents(run_.get());
}

void SearchSession::setProxies(std::vector<ProxyAddress> proxies)
{
    if (proxies.empty() && !proxies_)
        return;
    proxies_ = std::make_unique<ApplicationProxies>(std::move(proxies), proxyLogin_, browser_->page()->profile());
    run_->setProxies(proxies_->proxies().empty() ? nullptr : proxies_.get());
    if (proxies_->proxies().empty()) {
        // Back to no proxy at all.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        *proxyLogin_ = {};
    }
}

SearchSession::~SearchSession()
{
    // Callbacks stop first, because run_ is the last member and therefore the first one destroyed.
    timer_->setEnabled(false);
    browser_->setEvents(nullptr);
}

} // namespace quembry
