#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <filesystem>
#include <string>

namespace quembry::test {

// The demo search engine in its own process on 127.0.0.1.
class DemoEngineProcess {
public:
    explicit DemoEngineProcess(QStringList options)
    {
        process_.setProgram(QStringLiteral(QUEMBRY_DEMO_ENGINE));
        process_.setArguments(options);
        process_.start();
        process_.waitForStarted(10000);
        const bool proxyMode = options.contains(QStringLiteral("--proxy-port"));
        QString out;
        for (int i = 0; i < 100 && (port_ == 0 || (proxyMode && proxyPort_ == 0)); ++i) {
            process_.waitForReadyRead(100);
            out += QString::fromUtf8(process_.readAllStandardOutput());
            const auto m = QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"),
                                              QRegularExpression::MultilineOption)
                               .match(out);
            if (m.hasMatch())
                port_ = m.captured(1).toUShort();
            const auto p = QRegularExpression(QStringLiteral("proxy listening on 127\\.0\\.0\\.1:(\\d+)")).match(out);
            if (p.hasMatch())
                proxyPort_ = p.captured(1).toUShort();
        }
    }
    ~DemoEngineProcess()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    DemoEngineProcess(const DemoEngineProcess&) = delete;
    DemoEngineProcess& operator=(const DemoEngineProcess&) = delete;

    quint16 port() const { return port_; }
    // With --proxy-port: where it takes requests in proxy form.
    quint16 proxyPort() const { return proxyPort_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    QProcess process_;
    quint16 port_ = 0;
    quint16 proxyPort_ = 0;
};

inline std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes; 0xC4 gives "c4".
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

// The demo engine's address behind result `number` of a keyword (GBK bytes).
inline std::string demoTarget(std::string_view keyword, int number)
{
    // Keyword "ab" with number 3 gives the host label "6162-3".
    return "http://www." + (keyword.empty() ? std::string("empty") : hex(keyword)) + "-" + std::to_string(number) +
           ".example.com/";
}

} // namespace quembry::test
