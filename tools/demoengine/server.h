#pragma once

#include "tools/demoengine/engine.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

namespace quembry::demo {

// HTTP/1.1 on 127.0.0.1: one request per connection, answered by the engine, then closed.
class DemoServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoServer)

public:
    explicit DemoServer(DemoEngine& engine, QObject* parent = nullptr);

    // Port 0 picks a free port.
    bool listen(quint16 port);
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }

private:
    void acceptConnections();

    DemoEngine& engine_;
    QTcpServer server_;
};

} // namespace quembry::demo
