/*
 * Runs a tinyproxy child process for a test and reads back which URLs passed through it. The
 * constructor picks a port, writes the config file, starts the process and waits until the port
 * accepts a connection, so a test can use address() right after construction. requests() reads the
 * log file that the config names, which ties it to tinyproxy's log format. The destructor ends the
 * process, so the proxy lives as long as the object.
 */
#pragma once

#include "testutil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quembry::test {

// A port nobody listens on just now.
inline quint16 freePort()
{
    // Port 0 lets the system choose. The probe closes on return, which leaves the port open for
    // the caller to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Debian's tinyproxy on 127.0.0.1, forwarding everything to an upstream proxy (the demo engine's
// proxy port), with a log of every request it carried; BasicAuth when a user is given.
class TinyProxy {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty(); }

    TinyProxy(const std::filesystem::path& dir, const std::string& name, quint16 upstream,
              std::optional<std::pair<std::string, std::string>> auth = std::nullopt)
        : log_(dir / (name + ".log"))
    {
        port_ = freePort();
        const auto config = dir / (name + ".conf");
        std::string text = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                           log_.string() +
                           "\"\nLogLevel Info\nMaxClients 50\nDisableViaHeader Yes\nUpstream http 127.0.0.1:" +
                           std::to_string(upstream) + "\n";
        if (auth)
            text += "BasicAuth " + auth->first + " " + auth->second + "\n";
        writeBytes(config, text);
        process_.start(QStringLiteral("tinyproxy"),
                       {QStringLiteral("-d"), QStringLiteral("-c"), QString::fromStdString(config.string())});
        process_.waitForStarted(10000);
        // A started process may not listen yet, so connecting is tried up to 100 times with a
        // pause of 50 ms after each miss.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(100))
                break;
            QThread::msleep(50);
        }
    }
    ~TinyProxy()
    {
        // Killing and then waiting reaps the child before process_ is destroyed.
        process_.kill();
        process_.waitForFinished(5000);
    }
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    quint16 port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The URLs of the requests it carried, in order ("http://www.baidu.com/s?...").
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        const std::string log = readBytes(log_);
        for (size_t at = log.find("]: Request ("); at != std::string::npos; at = log.find("]: Request (", at + 1)) {
            const size_t get = log.find("GET ", at);
            const size_t end = log.find(' ', get + 4);
            if (get != std::string::npos && end != std::string::npos && get < log.find('\n', at))
                out.push_back(log.substr(get + 4, end - get - 4));
        }
        return out;
    }

private:
    std::filesystem::path log_;
    quint16 port_ = 0;
    QProcess process_;
};

} // namespace quembry::test
