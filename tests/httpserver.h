/*
 * Answers HTTP requests on a loopback port from the event loop of the server's thread, so a test
 * has to keep that loop running while it waits. Bytes gather per socket until the request head is
 * complete; then the request is recorded, answered by the handler or else by the path table, and
 * the connection is closed.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

namespace quembry::test {

// A tiny HTTP server on 127.0.0.1 for browser tests: fixed responses by path.
class StaticHttpServer final : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray contentType = "text/html; charset=GBK";
        QByteArray body;
        QByteArray extraHeaders; // each ending in "\r\n"
    };

    StaticHttpServer()
    {
        // Port 0 has the system pick a free port; port() tells which one it was.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port()); }
    // The key is matched against the target cut before its '?': "/a" answers "/a?q=1", and a key
    // that holds a '?' is never matched. Setting a path again replaces its response.
    void set(const QByteArray& path, Response response) { responses_[path] = std::move(response); }
    // Asked first for every request target; nothing: the fixed responses answer.
    std::function<std::optional<Response>(const QByteArray& target)> handler;
    QList<QByteArray> requested; // request targets, in order
    QList<QByteArray> heads;     // whole request heads, in order

private:
    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            buffers_[socket] += socket->readAll();
            // A reference into the map: whatever is needed from it has to be copied out before
            // remove() below destroys the entry.
            const QByteArray& data = buffers_[socket];
            if (!data.contains("\r\n\r\n"))
                return;
            const QList<QByteArray> requestLine = data.left(data.indexOf("\r\n")).split(' ');
            const QByteArray target = requestLine.value(1);
            heads << data.left(data.indexOf("\r\n\r\n"));
            buffers_.remove(socket);
            requested << target;
            const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
            std::optional<Response> handled = handler ? handler(target) : std::nullopt;
            Response r = handled ? *handled : responses_.value(path, Response{404, "text/plain", "not found", {}});
            // The extra headers stand right before the line end that closes the head, so a header
            // without its own "\r\n" would use that one up and run the body into the head.
            QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: " + r.contentType +
                             "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n" +
                             r.extraHeaders + "\r\n" + r.body;
            socket->write(out);
            // The socket closes only after the bytes written above have gone out.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer server_;
    QMap<QByteArray, Response> responses_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

} // namespace quembry::test
