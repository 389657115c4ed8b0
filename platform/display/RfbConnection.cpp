// SPDX-License-Identifier: MIT
#include "RfbConnection.h"

#include "RfbMessage.h"
#include "RfbSession.h"

#include <QFile>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Client-to-server message types sent from the GUI thread.
constexpr quint8 keyEventMessage = 4;
constexpr quint8 pointerEventMessage = 5;
// The desktop size message is sent only when canResizeDesktop(), and QEMU's key message only when
// the server takes extended keys.
constexpr quint8 setDesktopSizeMessage = 251;
constexpr quint8 qemuClientMessage = 255;

/// A socket connected to `path`, or -1 with errno set. Connecting to a unix socket does not wait for the server.
int connectTo(const QString &path)
{
    // The path is in the local 8-bit file encoding; sun_path must still hold a terminating zero,
    // so a name that fills it exactly is refused too.
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // The socket does not block and is closed on exec; once connected, it is handed to RfbSession.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return -1;
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // errno is kept across close so that the caller sees the error from connect, not from
        // close.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

} // namespace

RfbConnection::RfbConnection(QObject *parent, std::chrono::milliseconds silenceLimit, std::chrono::milliseconds inputStallLimit)
    : GuestDisplayConnection(parent)
    , m_silenceLimit(silenceLimit)
{
    // Both timers are single-shot: retry reruns attempt() after retryInterval, and inputStall
    // calls checkInput() after inputStallLimit.
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryInterval);
    connect(&m_retry, &QTimer::timeout, this, &RfbConnection::attempt);
    m_inputStall.setSingleShot(true);
    m_inputStall.setInterval(inputStallLimit);
    connect(&m_inputStall, &QTimer::timeout, this, &RfbConnection::checkInput);
}

// reset() stops and joins the worker, so it never runs on past this object.
RfbConnection::~RfbConnection() { reset(); }

void RfbConnection::open(SocketPathSource socketPath, std::chrono::milliseconds patience)
{
    // reset() raises the generation, so news queued by an earlier session is dropped when it
    // arrives.
    reset();
    endInputStall();
    m_socketPath = std::move(socketPath);
    m_deadline = QDeadlineTimer(patience);
    setStatus(Status::connecting);
    attempt();
}

void RfbConnection::close()
{
    reset();
    setStatus(Status::closed);
    endInputStall();
}

void RfbConnection::attempt()
{
    // Asked on every attempt, since a new run of the machine has a new socket; an empty path is
    // retried until the deadline.
    const QString path = m_socketPath ? m_socketPath() : QString();
    if (path.isEmpty()) {
        if (m_deadline.hasExpired())
            fail(tr("The guest display could not be reached: the machine offers no display."));
        else
            m_retry.start();
        return;
    }
    const int descriptor = connectTo(path);
    if (descriptor >= 0) {
        start(descriptor);
        return;
    }
    const int error = errno;
    // A missing socket file, nobody listening, or EAGAIN is retried until the deadline; any other
    // error fails at once.
    const bool notThereYet = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
    if (notThereYet && !m_deadline.hasExpired()) {
        m_retry.start();
        return;
    }
    fail(tr("The guest display could not be reached: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
}

void RfbConnection::start(int descriptor)
{
    // Each session gets fresh state: the worker fills it, and takeNews empties it under its mutex.
    m_state = std::make_shared<RfbSessionState>();
    const quint64 generation = m_generation;
    // Queued to this object: dropped when it is gone, and ignored once the session was reset.
    m_session = std::make_unique<RfbSession>(descriptor, m_silenceLimit, m_state, [this, generation] {
        QMetaObject::invokeMethod(this, [this, generation] { takeNews(generation); }, Qt::QueuedConnection);
    });
    // The worker runs the session on its own thread until reset() stops it and joins it.
    m_worker = std::thread([session = m_session.get()] { session->run(); });
}

void RfbConnection::takeNews(quint64 generation)
{
    // A generation that differs means the news comes from a session that reset() has ended.
    if (generation != m_generation || !m_state)
        return;
    bool connectedNow = false;
    bool resized = false;
    QRegion dirty;
    // The picture shown until now; let go of after the lock, unless the worker draws the next update into it.
    QImage previous;
    QByteArray heldRequest;
    std::optional<RfbSessionState::Cursor> cursor;
    std::optional<QString> ending;
    bool endedByServer = false;
    RfbSessionState::Server server;
    {
        RfbSessionState &state = *m_state;
        const QMutexLocker lock(&state.mutex);
        // Clearing notified lets the worker post again for whatever it adds after this.
        state.notified = false;
        if (!state.frame.isNull()) {
            // The worker's finished picture changes hands as it is; nothing is copied here.
            previous = std::exchange(m_framebuffer, std::exchange(state.frame, QImage()));
            resized = std::exchange(state.resized, false);
            // When the size is unchanged, the old picture goes back as the worker's spare to draw
            // into; after a resize it is released below.
            if (!resized)
                state.spare = std::exchange(previous, QImage());
            dirty = std::exchange(state.dirty, QRegion());
            heldRequest = std::exchange(state.heldRequest, QByteArray());
        }
        // Connected is reported only once the first frame has arrived, so m_framebuffer is not
        // null then.
        connectedNow = state.connected && m_status != Status::connected && !m_framebuffer.isNull();
        // Whoever listens learns the framebuffer's size once it is connected.
        resized = resized || connectedNow;
        if (connectedNow)
            m_desktopName = state.desktopName;
        cursor = std::exchange(state.cursor, std::nullopt);
        ending = state.ending;
        endedByServer = state.endedByServer;
        server = state.server;
    }
    previous = QImage();
    if (!heldRequest.isEmpty())
        send(heldRequest);
    // checkInputTaken may emit inputStallChanged, whose handler may close or reopen the
    // connection, hence the check that follows.
    checkInputTaken();
    if (generation != m_generation)
        return;

    // Each signal's handler may close the connection; nothing more is said then.
    const auto stillOpen = [this, generation] { return generation == m_generation; };
    if (connectedNow) {
        setStatus(Status::connected);
        if (!stillOpen())
            return;
    }
    if (resized && m_status == Status::connected) {
        Q_EMIT framebufferResized(m_framebuffer.size());
        if (!stillOpen())
            return;
    }
    for (const QRect &area : dirty) {
        Q_EMIT framebufferUpdated(area);
        if (!stillOpen())
            return;
    }
    if (cursor) {
        Q_EMIT cursorChanged(cursor->shape, cursor->hotSpot);
        if (!stillOpen())
            return;
    }
    // m_server is updated first, so canResizeDesktop() reads the new server flags.
    m_server = server;
    setResizeAvailable(canResizeDesktop());
    if (!stillOpen())
        return;
    if (!ending)
        return;
    // An empty ending closes quietly; a server that ends a made connection gives serverClosed();
    // any other ending fails with its message.
    if (ending->isEmpty()) {
        close();
    } else if (endedByServer && m_status == Status::connected) {
        // A machine that stops closes its display like this; whether that is a failure is for the owner to judge.
        close();
        Q_EMIT serverClosed();
    } else {
        fail(*ending);
    }
}

void RfbConnection::sendKey(quint32 keysym, quint32 scanCode, bool down)
{
    if (m_status != Status::connected)
        return;
    if (!m_session)
        return;
    // The guest tells keys apart by scan code where it takes them, else by keysym.
    if (m_server.extendedKeys) {
        const auto message = [&](bool pressed) {
            return RfbMessage().u8(qemuClientMessage).u8(0).u16(pressed ? 1 : 0).u32(keysym).u32(scanCode).bytes();
        };
        // The key is told by its scan code when it has one, else by its keysym with bit 32 set, so
        // the two never clash; the matching release message goes along.
        m_session->sendKey(message(down), scanCode != 0 ? scanCode : (quint64(1) << 32) | keysym, down, message(false));
    } else if (keysym != 0) {
        const auto message = [&](bool pressed) { return RfbMessage().u8(keyEventMessage).u8(pressed ? 1 : 0).padding(2).u32(keysym).bytes(); };
        // Without extended keys, a key with no keysym sends nothing.
        m_session->sendKey(message(down), keysym, down, message(false));
    }
    watchInput();
}

void RfbConnection::sendPointer(QPoint position, quint8 buttons)
{
    if (m_status != Status::connected)
        return;
    // Clamped into the framebuffer: with 1024×768, (-5, 900) becomes (0, 767).
    const int x = std::clamp(position.x(), 0, m_framebuffer.width() - 1);
    const int y = std::clamp(position.y(), 0, m_framebuffer.height() - 1);
    send(RfbMessage().u8(pointerEventMessage).u8(buttons).u16(quint16(x)).u16(quint16(y)).bytes());
}

bool RfbConnection::canResizeDesktop() const { return m_status == Status::connected && m_server.resizes && !m_server.refusedResize; }

void RfbConnection::requestDesktopSize(QSize size)
{
    if (!canResizeDesktop())
        return;
    // Clamped between the mode limits: 300×5000 asks for 640×2160.
    const QSize mode = size.expandedTo(minimumDesktopSize).boundedTo(maximumDesktopSize);
    RfbMessage message;
    // One screen is described, at 0,0 and as large as the mode, with the id and flags the server
    // gave.
    message.u8(setDesktopSizeMessage).padding(1).u16(quint16(mode.width())).u16(quint16(mode.height())).u8(1).padding(1);
    message.u32(m_server.screenId).u16(0).u16(0).u16(quint16(mode.width())).u16(quint16(mode.height())).u32(m_server.screenFlags);
    send(message.bytes());
}

void RfbConnection::send(const QByteArray &bytes)
{
    if (!m_session)
        return;
    m_session->send(bytes);
    watchInput();
}

void RfbConnection::watchInput()
{
    // Armed only while nothing is stalled, the timer is not running and input waits; the count
    // taken so far is recorded for checkInput.
    if (!m_session || m_inputStalled || m_inputStall.isActive() || !m_session->hasQueuedInput())
        return;
    m_takenAtArming = m_session->bytesTaken();
    m_inputStall.start();
}

void RfbConnection::checkInput()
{
    if (!m_session || !m_session->hasQueuedInput())
        return;
    // Asked to hear of the next bytes taken before looking, so that none are taken unheard in between.
    const quint64 generation = m_generation;
    m_session->notifyWhenTaken([this, generation] {
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == m_generation)
                checkInputTaken();
        }, Qt::QueuedConnection);
    });
    const quint64 taken = m_session->bytesTaken();
    // The server has taken some bytes, if slowly, so the timer starts over from here.
    if (taken != m_takenAtArming) {
        // The server reads, if slowly: the wait starts again from here.
        m_takenAtArming = taken;
        m_inputStall.start();
        return;
    }
    m_inputStalled = true;
    // The notice rounds the interval up to whole seconds: 1500 ms says 2.
    const qint64 seconds = std::chrono::ceil<std::chrono::seconds>(std::chrono::milliseconds(m_inputStall.interval())).count();
    Q_EMIT inputStallChanged(tr("The guest display has taken none of the keys and pointer moves sent to it for %1 seconds: the guest is "
                                "not reading them. They reach it in order once it does.")
                                 .arg(seconds));
}

void RfbConnection::checkInputTaken()
{
    // Clears only once the count taken has moved since arming; the timer is then armed again for
    // input still waiting.
    if (!m_inputStalled || !m_session || m_session->bytesTaken() == m_takenAtArming)
        return;
    m_inputStalled = false;
    Q_EMIT inputStallChanged(QString());
    watchInput();
}

void RfbConnection::endInputStall()
{
    // The empty notice goes out only if a stall was reported.
    if (!std::exchange(m_inputStalled, false))
        return;
    Q_EMIT inputStallChanged(QString());
}

void RfbConnection::setStatus(Status status)
{
    // Setting the same status again emits nothing.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

void RfbConnection::setResizeAvailable(bool available)
{
    if (m_resizeAvailable == available)
        return;
    m_resizeAvailable = available;
    Q_EMIT desktopResizeAvailabilityChanged(available);
}

void RfbConnection::fail(const QString &message)
{
    // Reset comes before the signal, so its handler sees a closed connection and may open again.
    reset();
    setStatus(Status::closed);
    endInputStall();
    Q_EMIT disconnected(message);
}

void RfbConnection::reset()
{
    ++m_generation;
    m_retry.stop();
    m_inputStall.stop();
    if (m_session) {
        // The session is stopped and its thread joined before the session is destroyed, since the
        // worker uses it until then.
        m_session->stop();
        m_worker.join();
        m_session.reset(); // closes the socket
    }
    // Dropping the shared state and the server flags leaves the object as it was before open().
    m_state.reset();
    m_framebuffer = QImage();
    m_server = {};
    m_resizeAvailable = false;
}
