#include "browser/redirectresolver.h"

#include <QAuthenticator>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineSettings>

namespace quembry {

class WebEngineRedirectResolver::Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, WebEngineRedirectResolver* owner) : QWebEnginePage(profile, owner), owner_(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return isMainFrame ? owner_->acceptNavigation(url) : false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    WebEngineRedirectResolver* owner_;
};

std::optional<std::string> redirectOfPage(const QString& html, const QUrl& page)
{
    static const QRegularExpression metaRefresh(
        QStringLiteral(R"(<meta[^>]+http-equiv\s*=\s*["']?refresh["']?[^>]*content\s*=\s*(["'])(.*?)\1)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression metaRefreshFirst(
        QStringLiteral(R"(<meta[^>]+content\s*=\s*(["'])(.*?)\1[^>]*http-equiv\s*=\s*["']?refresh)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression refreshUrl(QStringLiteral(R"(^\s*\d*\s*[;,]\s*url\s*=\s*['"]?([^'"]+)['"]?\s*$)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression scriptRedirect(
        QStringLiteral(R"(location(?:\.href)?\s*(?:=\s*|\.replace\s*\(\s*)(["'])(.*?)\1)"));

    QString target;
    for (const QRegularExpression* meta : {&metaRefresh, &metaRefreshFirst}) {
        const auto m = meta->match(html);
        if (!m.hasMatch())
            continue;
        const auto url = refreshUrl.match(m.captured(2));
        if (url.hasMatch()) {
            target = url.captured(1).trimmed();
            break;
        }
    }
    if (target.isEmpty()) {
        const auto m = scriptRedirect.match(html);
        if (m.hasMatch())
            target = m.captured(2);
    }
    if (target.isEmpty())
        return std::nullopt;
    // Markup escapes the page may carry in its attribute, and script escapes of "/".
    target.replace(QStringLiteral("&amp;"), QStringLiteral("&")).replace(QStringLiteral("\\/"), QStringLiteral("/"));
    const QUrl resolved = page.resolved(QUrl(target));
    if (!resolved.isValid() || resolved.isRelative())
        return std::nullopt;
    return resolved.toString(QUrl::FullyEncoded).toStdString();
}

WebEngineRedirectResolver::WebEngineRedirectResolver(QWebEngineProfile* profile, QObject* parent) : QObject(parent)
{
    page_ = new Page(profile, this);
    auto* s = page_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    connect(page_, &QWebEnginePage::loadFinished, this, &WebEngineRedirectResolver::loaded);
    connect(page_, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* authenticator, const QString&) {
                if (proxyLogin_ && !proxyLogin_->user.empty() && proxyLoginsGiven_++ == 0) {
                    authenticator->setUser(QString::fromStdString(proxyLogin_->user));
                    authenticator->setPassword(QString::fromStdString(proxyLogin_->password));
                }
            });
    timeout_.setSingleShot(true);
    timeout_.setInterval(kTimeoutMs);
    connect(&timeout_, &QTimer::timeout, this, [this] { finish(std::nullopt); });
}

WebEngineRedirectResolver::~WebEngineRedirectResolver() = default;

void WebEngineRedirectResolver::resolve(const std::string& url, Done done)
{
    cancel();
    done_ = std::move(done);
    asked_ = QUrl::fromEncoded(QByteArray::fromStdString(url));
    phase_ = Phase::Launching;
    ++serial_;
    proxyLoginsGiven_ = 0;
    timeout_.start();
    page_->load(asked_);
}

void WebEngineRedirectResolver::cancel()
{
    if (!done_)
        return;
    done_ = nullptr;
    phase_ = Phase::Idle;
    timeout_.stop();
    ++serial_;
    page_->triggerAction(QWebEnginePage::Stop);
}

bool WebEngineRedirectResolver::acceptNavigation(const QUrl& url)
{
    switch (phase_) {
    case Phase::Launching:
        // A refresh the last answer still had pending is refused with everything else.
        if (url != asked_)
            return false;
        phase_ = Phase::Asking;
        return true;
    case Phase::Asking:
        // The redirect's answer names its target: taken, never followed.
        finish(url.toString(QUrl::FullyEncoded).toStdString());
        return false;
    case Phase::Idle:
        break;
    }
    return false;
}

void WebEngineRedirectResolver::loaded(bool ok)
{
    // The last answer's page may finish only now: only the asked page's end counts.
    if (!done_ || !ok || phase_ != Phase::Asking || page_->url() != asked_)
        return;
    page_->toHtml([this, serial = serial_](const QString& html) {
        if (serial != serial_ || !done_)
            return;
        finish(redirectOfPage(html, asked_));
    });
}

void WebEngineRedirectResolver::finish(std::optional<std::string> target)
{
    if (!done_)
        return;
    Done done = std::move(done_);
    done_ = nullptr;
    phase_ = Phase::Idle;
    timeout_.stop();
    ++serial_;
    // Told from the event loop: the caller may ask the next one at once, which must not happen
    // inside the page's own navigation callback. Whatever the page would load next is refused.
    page_->triggerAction(QWebEnginePage::Stop);
    QMetaObject::invokeMethod(
        this, [done = std::move(done), target = std::move(target)]() mutable { done(std::move(target)); },
        Qt::QueuedConnection);
}

} // namespace quembry
