#pragma once

#include "settings/proxy.h"

#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace quembry {

// How one proxy did: an HTTP answer, or why none came.
struct ProbeResult {
    std::string proxy;     // proxyDisplayName: never the user or the password
    bool answered = false; // an HTTP answer came through the proxy
    int status = 0;        // its status, when answered
    std::string failure;   // why not, Chinese, when not answered
    qint64 milliseconds = 0;
};

// "HTTP 200" or "失败：代理拒绝连接", as the 设置 dialog lists it.
std::string probeOutcomeText(const ProbeResult& result);

// Loads one page through each proxy, all at once, each with its own connection and time-out.
class ProxyProbe final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProxyProbe)

public:
    static constexpr std::chrono::seconds kTimeout{15};

    explicit ProxyProbe(QObject* parent = nullptr);
    ~ProxyProbe() override;

    // Starts over with these proxies; a probe still going is dropped first.
    void start(const std::vector<ProxyAddress>& proxies, const QUrl& url, std::chrono::milliseconds timeout = kTimeout);
    bool running() const { return pending_ > 0; }

signals:
    // The proxy at `index` of start()'s list is done.
    void resultReady(int index, const quembry::ProbeResult& result);
    // Every proxy is done.
    void finished();

private:
    struct Attempt {
        std::unique_ptr<QNetworkAccessManager> network;
        QNetworkReply* reply = nullptr;
        QTimer* deadline = nullptr;
        QElapsedTimer clock;
        ProbeResult result;
        ProxyAddress proxy;
        bool timedOut = false;
    };

    void drop();
    void complete(size_t index);

    std::vector<std::unique_ptr<Attempt>> attempts_;
    int pending_ = 0;
    std::chrono::milliseconds timeout_{kTimeout};
};

} // namespace quembry
