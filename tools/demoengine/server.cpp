#include "tools/demoengine/server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace quembry::demo {

namespace {

// Request heads of the harvester's browser are a few hundred bytes.
constexpr qsizetype maxHeadSize = 64 * 1024;

// A blank line ends the head, with bare newlines accepted as well as CRLF pairs. No body is waited
// for.
bool headComplete(const QByteArray& received) { return received.contains("\r\n\r\n") || received.contains("\n\n"); }

} // namespace

DemoServer::DemoServer(DemoEngine& engine, QObject* parent) : QObject(parent), engine_(engine)
{
    connect(&server_, &QTcpServer::newConnection, this, [this] { acceptConnections(server_, false); });
    connect(&proxy_, &QTcpServer::newConnection, this, [this] { acceptConnections(proxy_, true); });
}

bool DemoServer::listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }

bool DemoServer::listenAsProxy(quint16 port) { return proxy_.listen(QHostAddress::LocalHost, port); }

void DemoServer::acceptConnections(QTcpServer& server, bool asProxy)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        struct Connection {
            QByteArray received;
            bool answered = false;
        };
        auto connection = std::make_shared<Connection>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection, asProxy] {
            const QByteArray data = socket->readAll();
            if (connection->answered)
                return;
            connection->received += data;
            QByteArray response;
            DemoEngine::Delivery delivery = DemoEngine::Delivery::Whole;
            if (headComplete(connection->received)) {
                response =
                    asProxy ? engine_.respondAsProxy(connection->received) : engine_.respond(connection->received);
                delivery = engine_.lastDelivery();
            } else if (connection->received.size() > maxHeadSize) {
                response = DemoEngine::badRequest();
            } else {
                return;
            }
            connection->answered = true;
            if (delivery == DemoEngine::Delivery::Never)
                return; // the connection stays open and silent until the client goes
            if (delivery == DemoEngine::Delivery::Drop) {
                socket->disconnectFromHost(); // closed with nothing said: a network failure
                return;
            }
            socket->write(response);
            if (delivery == DemoEngine::Delivery::Endless) {
                // A piece every 100 ms, as long as the client listens: a page that never ends.
                auto* feeder = new QTimer(socket);
                connect(feeder, &QTimer::timeout, socket, [socket] {
                    if (socket->bytesToWrite() < 1024 * 1024)
                        socket->write(DemoEngine::endlessChunk());
                });
                feeder->start(100);
                return;
            }
            socket->disconnectFromHost();
        });
    }
}

} // namespace quembry::demo
