#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Real servers on 127.0.0.1 for the tests of the 设置 dialog: tinyproxy, a web site behind it,
// a proxy that refuses every password.
namespace quembry::test {

// Under CI a component a test cannot start fails the test; elsewhere the test is skipped.
inline bool underCi() { return qgetenv("CI") == "true"; }

#define QUEMBRY_NEED(problem)                                                                                          \
    do {                                                                                                               \
        if (const std::string need_problem = (problem); !need_problem.empty()) {                                       \
            if (quembry::test::underCi())                                                                              \
                FAIL() << need_problem;                                                                                \
            GTEST_SKIP() << need_problem;                                                                              \
        }                                                                                                              \
    } while (false)

// Runs the event loop until `done` holds; false when `limit` passes first.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A port nothing listens on just now.
inline uint16_t freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

// An HTTP server that answers each request head with what `answer` makes of it.
class LocalHttpServer {
public:
    using Answer = std::function<QByteArray(const QByteArray& head)>;

    explicit LocalHttpServer(Answer answer) : answer_(std::move(answer))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    heads.push_back(head);
                    const QByteArray reply = answer_(head);
                    if (reply.isEmpty())
                        return; // silent: the client waits
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    uint16_t port() const { return server_.serverPort(); }

    std::vector<QByteArray> heads; // every request's head, in order

private:
    Answer answer_;
    QTcpServer server_;
};

inline QByteArray httpAnswer(const QByteArray& statusLine, const QByteArray& headers = {})
{
    return statusLine + "\r\n" + headers + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
}

// The web site behind the proxies: 200 for a request that came through a proxy (it bears a
// Via header), 421 for one that came straight.
inline LocalHttpServer::Answer siteBehindProxy()
{
    return [](const QByteArray& head) {
        return head.toLower().contains("\r\nvia:") ? httpAnswer("HTTP/1.1 200 OK")
                                                   : httpAnswer("HTTP/1.1 421 Misdirected Request");
    };
}

// A proxy that wants a password and takes none.
inline LocalHttpServer::Answer proxyRefusingEveryPassword()
{
    return [](const QByteArray&) {
        return httpAnswer("HTTP/1.1 407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"test\"\r\n");
    };
}

// Debian's tinyproxy on 127.0.0.1, its configuration written by the test.
class TinyProxy {
public:
    TinyProxy() = default;
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;
    ~TinyProxy()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000))
                process_.kill();
            process_.waitForFinished(3000);
        }
    }

    // Starts it in `dir`, with BasicAuth "USER PASSWORD" when given; "" once it listens, else why not.
    std::string start(const std::filesystem::path& dir, const std::string& basicAuth = {})
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
        if (program.isEmpty())
            return "tinyproxy is not installed (Debian package tinyproxy-bin)";
        // tinyproxy takes no port 0: a free port is picked, and another if it is gone by then.
        std::string why;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            const std::filesystem::path config = dir / ("tinyproxy-" + std::to_string(port_) + ".conf");
            QFile file(QString::fromStdString(config.string()));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write("Port " + QByteArray::number(port_) +
                       "\nListen 127.0.0.1\nTimeout 15\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Critical\n");
            if (!basicAuth.empty())
                file.write("BasicAuth " + QByteArray::fromStdString(basicAuth) + "\n");
            file.close();
            process_.setProgram(program);
            process_.setArguments({QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.start();
            if (!process_.waitForStarted(5000))
                return "tinyproxy does not start: " + process_.errorString().toStdString();
            const bool listening = waitUntil(
                [this] {
                    if (process_.state() == QProcess::NotRunning)
                        return true;
                    QTcpSocket socket;
                    socket.connectToHost(QHostAddress::LocalHost, port_);
                    return socket.waitForConnected(200);
                },
                std::chrono::seconds(10));
            if (listening && process_.state() == QProcess::Running)
                return {};
            why = "tinyproxy did not listen on 127.0.0.1:" + std::to_string(port_) + ": " +
                  process_.readAll().toStdString();
            process_.kill();
            process_.waitForFinished(3000);
        }
        return why;
    }
    uint16_t port() const { return port_; }

private:
    QProcess process_;
    uint16_t port_ = 0;
};

} // namespace quembry::test
