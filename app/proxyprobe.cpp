/*
 * Tests a list of proxies by requesting the same address through all of them at once. start()
 * builds one attempt per proxy, each with its own network manager, reply and timer, and complete()
 * turns each ended reply into a result. Time-outs take the same path, because the timer aborts the
 * reply and that ends it. pending_ counts the attempts still open, and finished() is emitted when
 * it reaches zero.
 */
#include "app/proxyprobe.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quembry {
namespace {

QNetworkProxy networkProxy(const ProxyAddress& proxy)
{
    QString host = QString::fromStdString(proxy.host);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QNetworkProxy out(proxy.scheme == ProxyScheme::Socks5 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, host,
                      proxy.port);
    // The login travels with the proxy object, so the manager can answer a 407 without a slot to
    // ask.
    if (!proxy.user.empty()) {
        out.setUser(QString::fromStdString(proxy.user));
        out.setPassword(QString::fromStdString(proxy.password));
    }
    return out;
}

// Qt's own error texts are English and may quote the address: the list says it in Chinese.
// Through an HTTP proxy every connection is to the proxy, so a refusal is the proxy's; through
// SOCKS5 the proxy passes on the site's.
std::string failureText(QNetworkReply::NetworkError error, const ProxyAddress& proxy)
{
    const bool http = proxy.scheme == ProxyScheme::Http;
    switch (error) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return proxy.user.empty() ? "代理要求用户名和密码（HTTP 407）" : "代理不接受这个用户名或密码（HTTP 407）";
    case QNetworkReply::ProxyConnectionRefusedError:
        return "代理拒绝连接";
    case QNetworkReply::ProxyConnectionClosedError:
        return "代理提前关闭了连接";
    case QNetworkReply::ProxyNotFoundError:
        return "找不到代理主机";
    case QNetworkReply::ProxyTimeoutError:
        return "连接代理超时";
    case QNetworkReply::UnknownProxyError:
        return "代理出错";
    case QNetworkReply::ConnectionRefusedError:
        return http ? "代理拒绝连接" : "网站拒绝连接";
    case QNetworkReply::RemoteHostClosedError:
        return http ? "代理提前关闭了连接" : "网站提前关闭了连接";
    case QNetworkReply::HostNotFoundError:
        return http ? "找不到代理主机" : "找不到网站主机";
    case QNetworkReply::TimeoutError:
        return "连接超时";
    case QNetworkReply::SslHandshakeFailedError:
        return "安全连接（SSL）失败";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return "网络不可用";
    // The number shown is Qt's own enum value: UnknownNetworkError reads as 错误 99.
    default:
        return "载入失败（错误 " + std::to_string(static_cast<int>(error)) + "）";
    }
}

} // namespace

std::string probeOutcomeText(const ProbeResult& result)
{
    return result.answered ? "HTTP " + std::to_string(result.status) : "失败：" + result.failure;
}

ProxyProbe::ProxyProbe(QObject* parent) : QObject(parent) {}

ProxyProbe::~ProxyProbe() { drop(); }

void ProxyProbe::drop()
{
    // An attempt that is complete has a null reply and needs no abort. The reply is disconnected
    // first because abort() emits finished() at once, which would run complete() in the middle of
    // the clean-up. Replies belong to their managers and timers to their replies, so clearing the
    // list frees them all.
    for (auto& attempt : attempts_) {
        if (attempt->reply) {
            attempt->reply->disconnect(this);
            attempt->reply->abort();
        }
    }
    attempts_.clear();
    pending_ = 0;
}

void ProxyProbe::start(const std::vector<ProxyAddress>& proxies, const QUrl& url, std::chrono::milliseconds timeout)
{
    drop();
    timeout_ = timeout;
    for (const ProxyAddress& proxy : proxies) {
        auto attempt = std::make_unique<Attempt>();
        attempt->result.proxy = proxyDisplayName(proxy);
        attempt->proxy = proxy;
        // A proxy is set for a whole manager, so parallel loads through different proxies need one
        // each.
        attempt->network = std::make_unique<QNetworkAccessManager>();
        attempt->network->setProxy(networkProxy(proxy));
        attempts_.push_back(std::move(attempt));
    }
    // Set after all attempts are built and before the first request, so an early end cannot bring
    // the count to zero while others are still to start.
    pending_ = static_cast<int>(attempts_.size());
    for (size_t i = 0; i < attempts_.size(); ++i) {
        Attempt& attempt = *attempts_[i];
        QNetworkRequest request(url);
        // A cached page would prove nothing about the proxy.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // A redirect is already an answer: a 302 is reported as HTTP 302 and not followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        attempt.clock.start();
        attempt.reply = attempt.network->get(request);
        attempt.deadline = new QTimer(attempt.reply);
        attempt.deadline->setSingleShot(true);
        // Without an answer to the proxy's 407 the reply ends with its error instead of asking again.
        connect(attempt.reply, &QNetworkReply::finished, this, [this, i] { complete(i); });
        connect(attempt.deadline, &QTimer::timeout, this, [this, i] {
            Attempt& late = *attempts_[i];
            // Set before abort(), since complete() runs inside that call and reads it.
            late.timedOut = true;
            late.reply->abort();
        });
        attempt.deadline->start(timeout_);
    }
    // With no proxies no reply will ever end, so finished() is emitted here, before start()
    // returns.
    if (attempts_.empty())
        emit finished();
}

void ProxyProbe::complete(size_t index)
{
    Attempt& attempt = *attempts_[index];
    QNetworkReply* reply = attempt.reply;
    attempt.deadline->stop();
    attempt.result.milliseconds = attempt.clock.elapsed();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested first, because an aborted reply otherwise carries only a cancel error. The seconds
    // are whole ones: 15000 ms reads as 15, 1500 ms as 1.
    if (attempt.timedOut) {
        attempt.result.failure = std::to_string(timeout_.count() / 1000) + " 秒内没有应答";
    } else if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError || !status.isValid()) {
        attempt.result.failure = failureText(reply->error(), attempt.proxy);
    } else if (status.toInt() == 401 && !attempt.proxy.user.empty()) {
        // tinyproxy 1.11 refuses a wrong password with 401 instead of 407; an engine's first
        // page never asks for a login itself.
        attempt.result.failure = "代理不接受这个用户名或密码（HTTP 401）";
    } else {
        // Statuses such as 404 or 503 count as answers too, though Qt sets an error for them: the
        // proxy did carry a reply.
        attempt.result.answered = true;
        attempt.result.status = status.toInt();
    }
    // Cleared so that drop() leaves this reply alone. It is still emitting its signal, hence
    // deleteLater() and not delete.
    attempt.reply = nullptr;
    reply->deleteLater();
    // A copy, because a slot of resultReady may call start(), which destroys the attempt.
    const ProbeResult result = attempt.result;
    // Lowered before the signal, so running() is already false when the last result is delivered.
    --pending_;
    emit resultReady(static_cast<int>(index), result);
    if (pending_ == 0)
        emit finished();
}

} // namespace quembry
