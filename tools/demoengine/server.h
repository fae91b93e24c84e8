#pragma once

#include "tools/demoengine/engine.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

namespace quembry::demo {

// HTTP/1.1 on 127.0.0.1: one request per connection, answered by the engine, then closed. A
// second port, when asked for, takes requests in proxy form.
class DemoServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoServer)

public:
    explicit DemoServer(DemoEngine& engine, QObject* parent = nullptr);

    // Port 0 picks a free port.
    bool listen(quint16 port);
    bool listenAsProxy(quint16 port);
    quint16 port() const { return server_.serverPort(); }
    quint16 proxyPort() const { return proxy_.serverPort(); }
    QString errorString() const { return server_.errorString(); }
    QString proxyErrorString() const { return proxy_.errorString(); }

private:
    void acceptConnections(QTcpServer& server, bool asProxy);

    DemoEngine& engine_;
    QTcpServer server_;
    QTcpServer proxy_;
};

} // namespace quembry::demo
