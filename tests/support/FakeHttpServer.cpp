// SPDX-License-Identifier: MIT
#include "FakeHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

namespace {

// Each pump round writes at most 256 KiB of body, and it stops adding more while 1 MiB is still
// waiting in the socket; the socket's bytesWritten signal starts the next round.
constexpr qint64 chunkSize = 256 * 1024;
constexpr qint64 socketBacklog = 1024 * 1024;

// Status codes without an entry here still go out with their own number, followed by the generic
// phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 304:
        return "Not Modified";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Answer";
    }
}

} // namespace

// Per-socket state, owned by m_connections and keyed by its socket. The signal lambdas hold a
// reference to it, and the map entry that owns it is erased only when its socket disconnects.
// bodyLimit is how many body bytes will go out at most, and bodySent is how many went out so far.
// answered is set once the request head has been parsed, and done is set once finish() has run.
struct FakeHttpServer::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    bool answered = false;
    Response response{};
    std::unique_ptr<QFile> file;
    qint64 bodySent = 0;
    qint64 bodyLimit = 0;
    bool done = false;
};

FakeHttpServer::FakeHttpServer(Responder respond)
    : m_respond(std::move(respond))
{
    // Listens on the loopback interface on a port the system picks; url() reads that port back.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::accept);
}

FakeHttpServer::~FakeHttpServer()
{
    // Detaching the sockets from this object first keeps abort()'s disconnected signal from
    // reaching the lambda that erases entries from the map this loop walks.
    for (auto &[socket, connection] : m_connections) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QUrl FakeHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void FakeHttpServer::accept()
{
    // Drains every pending connection, because a single newConnection signal may stand for several
    // of them.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection &ref = *connection;
        m_connections.emplace(socket, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, &ref] { readRequest(ref); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, &ref] { pump(ref); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto found = m_connections.find(socket);
            if (found == m_connections.end())
                return;
            socket->deleteLater();
            m_connections.erase(found);
        });
    }
}

void FakeHttpServer::readRequest(Connection &connection)
{
    // Bytes are always read, so data arriving after the head is consumed; once the request is
    // answered, that data is only kept.
    connection.buffer += connection.socket->readAll();
    if (connection.answered)
        return;
    // A head split over several reads waits here for the blank line that ends it.
    const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    connection.answered = true;
    // Splitting on '\n' leaves each '\r' in place, and trimmed() removes it. For example, "Range:
    // bytes=100-\r" is stored as the key "range" with the value "bytes=100-".
    const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.url = QUrl::fromEncoded(requestLine.value(1));
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const qsizetype colon = lines[index].indexOf(':');
        // A line whose colon comes first, or that has no colon, is dropped.
        if (colon > 0)
            request.headers.insert(lines[index].left(colon).trimmed().toLower(), lines[index].mid(colon + 1).trimmed());
    }
    m_requests.append(request);

    // Without a responder, every request gets an empty 404.
    Response response = m_respond ? m_respond(request) : Response(404);
    const qint64 length = response.bodyLength();
    const qint64 announced = response.announcedLength.value_or(length);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    // A negative announced length leaves Content-Length out, so the client can only find the
    // body's end when the connection closes.
    if (announced >= 0)
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    connection.socket->write(head);

    const qint64 sendable = response.endless ? std::numeric_limits<qint64>::max() : length;
    // HEAD still announces the length but sends no body. cutAfter caps the limit: a 1000-byte body
    // with cutAfter 300 sends 300 bytes. An endless body with cutAfter 5000 sends its 1000 real
    // bytes and then 4000 bytes of filler.
    connection.bodyLimit = request.method == "HEAD" ? 0 : std::min(sendable, response.cutAfter.value_or(sendable));
    if (!response.filePath.isEmpty() && connection.bodyLimit > 0 && length > 0) {
        connection.file = std::make_unique<QFile>(response.filePath);
        // A file that cannot be opened or seeked gets a bodyLimit of 0, so the connection is
        // finished right after the head.
        if (!connection.file->open(QIODevice::ReadOnly) || !connection.file->seek(response.fileOffset))
            connection.bodyLimit = 0;
    }
    connection.response = std::move(response);
    pump(connection);
}

void FakeHttpServer::pump(Connection &connection)
{
    // Guards against bytesWritten signals that arrive before the head was sent or after finish().
    if (!connection.answered || connection.done)
        return;
    while (connection.bodySent < connection.bodyLimit && connection.socket->bytesToWrite() < socketBacklog) {
        const qint64 size = std::min(chunkSize, connection.bodyLimit - connection.bodySent);
        const qint64 bodyLeft = connection.response.bodyLength() - connection.bodySent;
        QByteArray chunk;
        if (bodyLeft <= 0)
            chunk = QByteArray(size, 'x'); // endless filler
        else if (connection.file)
            chunk = connection.file->read(std::min(size, bodyLeft));
        else
            chunk = connection.response.body.mid(connection.bodySent, std::min(size, bodyLeft));
        // A read that comes back empty, because the file holds less than it was said to, shrinks
        // the limit to what was sent so the connection still finishes.
        if (chunk.isEmpty()) {
            connection.bodyLimit = connection.bodySent;
            break;
        }
        connection.socket->write(chunk);
        connection.bodySent += chunk.size();
        m_bodyBytesSent += chunk.size();
    }
    if (connection.bodySent >= connection.bodyLimit)
        finish(connection);
}

void FakeHttpServer::endStalledConnections()
{
    // Sockets are collected first because disconnectFromHost() may emit disconnected at once, and
    // that handler erases entries from m_connections.
    QList<QTcpSocket *> stalled;
    for (const auto &[socket, connection] : m_connections)
        if (connection->response.stall)
            stalled << socket;
    for (QTcpSocket *socket : stalled)
        socket->disconnectFromHost();
}

void FakeHttpServer::finish(Connection &connection)
{
    connection.done = true;
    // A stalling response keeps its socket open with nothing more to send, until
    // endStalledConnections() or the client closes it.
    if (connection.response.stall)
        return;
    connection.socket->disconnectFromHost();
}

FakeHttpServer::Response FakeHttpServer::fileResponse(const Request &request, const QString &path, const QByteArray &etag)
{
    const qint64 size = QFileInfo(path).size();
    Response response(200);
    response.filePath = path;
    response.fileLength = size;
    if (!etag.isEmpty())
        response.withHeader("ETag", etag);
    response.withHeader("Accept-Ranges", "bytes");

    const QByteArray range = request.header("range");
    const QByteArray ifRange = request.header("if-range");
    // Only open-ended ranges of the form "bytes=N-" are honoured. An If-Range that does not match
    // the ETag falls through to the whole file with status 200.
    if (range.startsWith("bytes=") && range.endsWith('-') && (ifRange.isEmpty() || ifRange == etag)) {
        bool ok = false;
        // This strips "bytes=" and the trailing '-': "bytes=100-" gives mid(6, 3), which is "100".
        // Text that is not a number leaves ok false, and the whole file is served.
        const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
        // A start at or past the end is refused with 416 and an empty body.
        if (ok && start >= size) {
            Response refused(416);
            refused.withHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return refused;
        }
        if (ok) {
            response.status = 206;
            response.fileOffset = start;
            // For a file of 1000 bytes starting at 100, this gives offset 100, length 900 and
            // "bytes 100-999/1000".
            response.fileLength = size - start;
            response.withHeader("Content-Range",
                                "bytes " + QByteArray::number(start) + '-' + QByteArray::number(size - 1) + '/' + QByteArray::number(size));
        }
    }
    return response;
}
