/*
 * Turns a run's list of proxies into the one proxy the whole process uses. The list is read first,
 * missing passwords are filled in next, and only then is the object built, since it keeps its own
 * vector. Each switch sets Qt's application proxy, rewrites the shared login to match, and sends a
 * throwaway request.
 */
#include "app/proxies.h"

#include "core/errors.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <cstdlib>

namespace quembry {

ApplicationProxies::ApplicationProxies(std::vector<ProxyAddress> proxies, std::shared_ptr<ProxyLogin> login,
                                       QWebEngineProfile* profile)
    : proxies_(std::move(proxies)), login_(std::move(login))
{
    // Qt WebEngine follows the application proxy only when the system's settings are not in use.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    nudge_ = new QWebEnginePage(profile);
    // The page exists only to send a request, so it needs no scripts.
    nudge_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
}

// The page has no parent, so it is deleted here, and this has to happen while its profile still
// exists.
ApplicationProxies::~ApplicationProxies() { delete nudge_; }

std::vector<std::string> ApplicationProxies::proxyNames() const
{
    std::vector<std::string> names;
    for (const ProxyAddress& proxy : proxies_)
        names.push_back(proxyDisplayName(proxy));
    return names;
}

bool ApplicationProxies::useProxy(size_t index)
{
    // inUse_ starts empty and equals no index, so the first call switches even for index 0. False
    // means nothing changed and no request was sent.
    if (inUse_ == index)
        return false;
    inUse_ = index;
    const ProxyAddress& proxy = proxies_.at(index);
    // An IPv6 host is written in brackets, but QNetworkProxy wants it bare: "[::1]" becomes "::1".
    QString host = QString::fromStdString(proxy.host);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(
        proxy.scheme == ProxyScheme::Socks5 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, host, proxy.port));
    login_->user = proxy.user;
    login_->password = proxy.password;
    nudge_->load(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    return true;
}

std::vector<ProxyAddress> runProxyList(const std::filesystem::path& path)
{
    const ProxyList list = readProxyList(path);
    if (!list.problems.empty()) {
        std::string text;
        for (const ProxyListProblem& problem : list.problems)
            text += (text.empty() ? "" : "\n") + problem.message;
        throw Error(text);
    }
    if (list.proxies.empty())
        throw Error("代理列表中没有代理：" + pathText(path));
    return list.proxies;
}

void takePasswordFromEnvironment(std::vector<ProxyAddress>& proxies)
{
    const char* password = std::getenv("QUEMBRY_PROXY_PASSWORD");
    if (!password)
        return;
    for (ProxyAddress& proxy : proxies) {
        // A proxy's own password wins. A variable that is set but empty still counts, and gives an
        // empty password.
        if (!proxy.user.empty() && !proxy.hasPassword) {
            proxy.password = password;
            proxy.hasPassword = true;
        }
    }
}

} // namespace quembry
