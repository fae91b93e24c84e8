#pragma once

#include "browser/webbrowser.h"
#include "search/ports.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

class QWebEnginePage;
class QWebEngineProfile;

namespace quembry {

// Asks an engine's redirect where it leads in a page of its own on the run's browser profile, so
// its cookies and proxy are the run's. The answer is read, never followed: a server redirect's
// address is taken and the navigation refused; a short page is read for its meta refresh or its
// location.replace(...). Page scripts are off and nothing but the redirect itself is loaded.
class WebEngineRedirectResolver final : public QObject, public RedirectResolver {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebEngineRedirectResolver)

public:
    explicit WebEngineRedirectResolver(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WebEngineRedirectResolver() override;

    void resolve(const std::string& url, Done done) override;
    void cancel() override;
    // The proxy in use's user name and password, for a proxy that asks for them.
    void setProxyLogin(std::shared_ptr<const ProxyLogin> login) { proxyLogin_ = std::move(login); }

    // A redirect not answered in this time leads nowhere the run learns of.
    static constexpr int kTimeoutMs = 10000;

private:
    class Page;
    bool acceptNavigation(const QUrl& url);
    void loaded(bool ok);
    void finish(std::optional<std::string> target);

    Page* page_ = nullptr;
    QTimer timeout_;
    Done done_;
    QUrl asked_;
    // Launching: the address went to the page; Asking: its answer is awaited.
    enum class Phase { Idle, Launching, Asking };
    Phase phase_ = Phase::Idle;
    quint64 serial_ = 0;
    std::shared_ptr<const ProxyLogin> proxyLogin_;
    int proxyLoginsGiven_ = 0;
};

// The address a short redirect page sends the browser to: its meta refresh, or the first
// location.replace(...), location.href = ... or location = ... of its scripts; resolved against
// the page's address. Nothing when the page has none.
std::optional<std::string> redirectOfPage(const QString& html, const QUrl& page);

} // namespace quembry
