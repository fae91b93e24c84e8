#pragma once

#include "browser/webbrowser.h"
#include "search/ports.h"
#include "settings/proxy.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebEnginePage;
class QWebEngineProfile;

namespace quembry {

// A run's proxies as the process's: Qt WebEngine sends every request through Qt's application
// proxy and notices a change at its next request. The proxy in use's user name and password
// go to the pages that ask for them through `login`; the password is never written anywhere.
class ApplicationProxies final : public ProxyPort {
public:
    ApplicationProxies(std::vector<ProxyAddress> proxies, std::shared_ptr<ProxyLogin> login,
                       QWebEngineProfile* profile);
    ~ApplicationProxies() override;

    std::vector<std::string> proxyNames() const override;
    bool useProxy(size_t index) override;
    int settleMs() const override { return kSettleMs; }

    // Chromium reads a changed application proxy at its next request, and hands it to its
    // network service only after that request has gone the old way: a request of no consequence
    // (a port of this machine that nobody listens on) goes first, and the real one a moment later.
    static constexpr int kSettleMs = 300;

    const std::vector<ProxyAddress>& proxies() const { return proxies_; }

private:
    std::vector<ProxyAddress> proxies_;
    std::shared_ptr<ProxyLogin> login_;
    QWebEnginePage* nudge_ = nullptr;
    std::optional<size_t> inUse_;
};

// A run's proxies from a list file; throws Error naming every line it cannot use, or when it
// holds no proxy: a run the user sent through proxies never goes out without one.
std::vector<ProxyAddress> runProxyList(const std::filesystem::path& path);

// The password of a proxy with a user and none of its own: QUEMBRY_PROXY_PASSWORD, when set.
void takePasswordFromEnvironment(std::vector<ProxyAddress>& proxies);

} // namespace quembry
