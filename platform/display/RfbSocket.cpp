// SPDX-License-Identifier: MIT
#include "RfbSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// Large enough to take a burst of small messages in one call; reads of more go to their destination directly.
constexpr qsizetype bufferSize = 256 * 1024;
// Reads of at least 64 KiB skip the buffer. A 100 KiB raw rectangle goes straight from the kernel
// into its image, while a 4-byte u32() is served from the buffer, which fill() tops up.
constexpr qsizetype directReadThreshold = 64 * 1024;

QString text(const char *sentence) { return QCoreApplication::translate("RfbConnection", sentence); }

// A reset or broken pipe counts as the server hanging up (peerClosed). Any other errno carries the
// system's own text for it.
RfbSocket::Ended failure(int error)
{
    if (error == ECONNRESET || error == EPIPE)
        return { text("The guest display closed the connection."), true };
    return { text("The guest display could not be reached: %1").arg(QString::fromLocal8Bit(std::strerror(error))) };
}

} // namespace

// The socket is made non-blocking so that recv() and send() never block. All waiting happens in
// poll(), where the wake pipe and the deadline can end it.
RfbSocket::RfbSocket(int descriptor, std::chrono::milliseconds silenceLimit)
    : m_socket(descriptor)
    , m_silenceLimit(silenceLimit)
    , m_buffer(bufferSize)
{
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    // Without a pipe both ends stay -1. wake() then writes nowhere and poll() ignores that entry,
    // so waits end only through the socket or the deadline.
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
}

RfbSocket::~RfbSocket()
{
    ::close(m_socket);
    for (const int end : m_wake)
        if (end >= 0)
            ::close(end);
}

// The bytes are written under the lock, so messages from different threads never interleave. The
// reader is woken when some stay queued (so it polls for POLLOUT) or when they were dropped (so
// checkEnded() ends the session).
bool RfbSocket::send(const QByteArray &bytes)
{
    bool accepted = false;
    bool queued = false;
    {
        const QMutexLocker lock(&m_outgoingMutex);
        accepted = enqueue(bytes);
        queued = !m_outgoing.isEmpty();
    }
    // The reading thread sends the rest as the socket drains, or ends the session.
    if (queued || !accepted)
        wake();
    return accepted;
}

// Only accepted messages change m_heldKeys, so the map follows what the stream carries. Pressing
// key 30 stores its release, pressing it again replaces that release, and releasing it erases the
// entry.
bool RfbSocket::sendKey(const QByteArray &message, quint64 key, bool down, const QByteArray &release)
{
    bool accepted = false;
    bool queued = false;
    {
        const QMutexLocker lock(&m_outgoingMutex);
        accepted = enqueue(message);
        if (accepted && down)
            m_heldKeys.insert_or_assign(key, release);
        else if (accepted)
            m_heldKeys.erase(key);
        queued = !m_outgoing.isEmpty();
    }
    if (queued || !accepted)
        wake();
    return accepted;
}

bool RfbSocket::enqueue(const QByteArray &bytes)
{
    // After one overflow every later message is dropped.
    if (m_overflowed.load(std::memory_order_acquire))
        return false;
    // With the 1 MiB bound and 1,048,570 bytes queued, a 10-byte message makes 1,048,580 >
    // 1,048,576 and is dropped.
    if (m_outgoing.size() + bytes.size() > maximumQueued) {
        // The message is dropped, and with it maybe the release of a key: every key still pressed is let go after what
        // is queued, so the guest is not left holding one. A few bytes per key, beyond the bound.
        for (const auto &[key, release] : m_heldKeys)
            m_outgoing += release;
        // These flags are stored before m_overflowed, with release order. A reader that sees the
        // overflow through an acquire load therefore also sees whether releases wait.
        m_releasesQueued.store(!m_heldKeys.empty(), std::memory_order_release);
        m_heldKeys.clear();
        m_pendingOutgoing.store(!m_outgoing.isEmpty(), std::memory_order_release);
        m_overflowed.store(true, std::memory_order_release);
        return false;
    }
    // Appending before writing keeps earlier queued bytes ahead of this message. writeOutgoing()
    // always sends from the front of the queue.
    m_outgoing += bytes;
    writeOutgoing();
    return true;
}

void RfbSocket::notifyWhenTaken(std::function<void()> handler)
{
    const QMutexLocker lock(&m_outgoingMutex);
    // A later call replaces a handler that has not run yet.
    m_takenHandler = std::move(handler);
}

void RfbSocket::stop()
{
    // The flag is set before the wake, so the woken reader sees it in checkEnded().
    m_stopped.store(true, std::memory_order_release);
    wake();
}

void RfbSocket::wake()
{
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], &wake, 1); // a full pipe already wakes the reader
}

// stop() wins over an overflow and ends with an empty message. An overflow first gives the queued
// key releases their chance to go out.
void RfbSocket::checkEnded()
{
    if (m_stopped.load(std::memory_order_acquire))
        throw Ended {};
    if (m_overflowed.load(std::memory_order_acquire)) {
        if (m_releasesQueued.load(std::memory_order_acquire))
            drainBeforeEnd();
        throw Ended { text("The guest display stopped taking input.") };
    }
}

void RfbSocket::drainBeforeEnd()
{
    // This deadline starts afresh at the overflow and is independent of any read's deadline.
    const QDeadlineTimer deadline(m_silenceLimit);
    for (;;) {
        sendQueued();
        if (!m_pendingOutgoing.load(std::memory_order_acquire) || m_stopped.load(std::memory_order_acquire) || deadline.hasExpired())
            return;
        const qint64 remaining = deadline.remainingTime();
        // A negative remaining time means no deadline, which poll() takes as -1. Otherwise the
        // milliseconds are clamped to int, the type of poll's timeout.
        const int timeout = remaining < 0 ? -1 : int(std::min<qint64>(remaining, std::numeric_limits<int>::max()));
        std::array<pollfd, 2> watched { { { m_socket, POLLOUT, 0 }, { m_wake[0], POLLIN, 0 } } };
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR)
            return;
        if (watched[1].revents & POLLIN) {
            std::array<char, 64> drained {};
            // The non-blocking pipe is read until it is empty, so the next poll() does not return
            // at once for wakeups already seen.
            while (::read(m_wake[0], drained.data(), drained.size()) > 0) { }
        }
        // On a hang-up or error no more can be written, so it stops trying.
        if (watched[0].revents & (POLLHUP | POLLERR))
            return;
    }
}

void RfbSocket::writeOutgoing()
{
    qsizetype written = 0;
    while (written < m_outgoing.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        const ssize_t sent = ::send(m_socket, m_outgoing.constData() + written, size_t(m_outgoing.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                written = m_outgoing.size(); // the reads will tell why
            break;
        }
        written += sent;
    }
    m_outgoing.remove(0, written);
    m_pendingOutgoing.store(!m_outgoing.isEmpty(), std::memory_order_release);
    if (written > 0) {
        m_bytesTaken.fetch_add(quint64(written), std::memory_order_acq_rel);
        // Exchanging the handler out makes it run once. It runs with m_outgoingMutex held on
        // whichever thread wrote, so it must not take that lock again.
        if (const std::function<void()> handler = std::exchange(m_takenHandler, nullptr))
            handler();
    }
}

void RfbSocket::sendQueued()
{
    // The atomic flag lets the reading thread skip the lock when nothing waits.
    if (!m_pendingOutgoing.load(std::memory_order_acquire))
        return;
    const QMutexLocker lock(&m_outgoingMutex);
    writeOutgoing();
}

void RfbSocket::waitForInput()
{
    // Waking up to send keys is no sign of life from the server: the deadline holds across the whole wait.
    const QDeadlineTimer deadline = m_betweenMessages ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(m_silenceLimit);
    for (;;) {
        sendQueued();
        checkEnded();
        if (deadline.hasExpired())
            throw Ended { text("The guest display stopped responding.") };
        const qint64 remaining = deadline.remainingTime();
        const int timeout = remaining < 0 ? -1 : int(std::min<qint64>(remaining, std::numeric_limits<int>::max()));
        // POLLOUT is asked for only while bytes wait; otherwise a socket that can always be
        // written would wake poll() in a loop.
        std::array<pollfd, 2> watched { { { m_socket, short(POLLIN | (m_pendingOutgoing.load(std::memory_order_acquire) ? POLLOUT : 0)), 0 }, { m_wake[0], POLLIN, 0 } } };
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw failure(errno);
        }
        if (watched[1].revents & POLLIN) {
            std::array<char, 64> drained {};
            while (::read(m_wake[0], drained.data(), drained.size()) > 0) { }
        }
        // A hang-up or error also returns, so that the next recv() reports it.
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR))
            return;
    }
}

void RfbSocket::fill()
{
    // An empty buffer restarts at the front. A buffer filled to its end moves its unread bytes to
    // the front: with m_begin 250,000 and m_end 262,144, 12,144 bytes move and 250,000 bytes are
    // free again. Since fill() serves reads under 64 KiB only, compaction always frees room.
    if (m_begin == m_end)
        m_begin = m_end = 0;
    else if (m_end == qsizetype(m_buffer.size())) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, size_t(buffered()));
        m_end -= m_begin;
        m_begin = 0;
    }
    receive(m_buffer.data() + m_end, qsizetype(m_buffer.size()) - m_end);
}

void RfbSocket::receive(char *destination, qsizetype length)
{
    // Being called by fill() shows as a destination at the buffer's free space. Then one
    // successful recv() is enough and the buffer keeps what came.
    const bool intoBuffer = destination == m_buffer.data() + m_end;
    qsizetype done = 0;
    // For a direct read, the bytes already buffered come first, to keep the stream in order.
    if (!intoBuffer && buffered() > 0) {
        done = std::min(length, buffered());
        std::memcpy(destination, m_buffer.data() + m_begin, size_t(done));
        m_begin += done;
    }
    while (done < length) {
        // Each turn checks for stop or overflow and sends queued input before it reads.
        checkEnded();
        sendQueued();
        const ssize_t count = ::recv(m_socket, destination + done, size_t(length - done), 0);
        if (count > 0) {
            done += count;
            if (intoBuffer) {
                m_end += count;
                return; // the buffer takes what there is
            }
            continue;
        }
        // recv() returning 0 means the server closed its end.
        if (count == 0)
            throw Ended { text("The guest display closed the connection."), true };
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw failure(errno);
        waitForInput();
    }
}

void RfbSocket::read(char *destination, qsizetype length)
{
    if (length >= directReadThreshold) {
        receive(destination, length);
        return;
    }
    while (buffered() < length)
        fill();
    std::memcpy(destination, m_buffer.data() + m_begin, size_t(length));
    m_begin += length;
}

quint8 RfbSocket::messageStart()
{
    m_betweenMessages = true;
    const quint8 first = u8(); // an exception ends the session, so the flag needs no resetting then
    m_betweenMessages = false;
    return first;
}

quint8 RfbSocket::u8()
{
    char byte = 0;
    read(&byte, 1);
    return quint8(byte);
}

quint16 RfbSocket::u16()
{
    std::array<char, 2> raw {};
    read(raw.data(), raw.size());
    return qFromBigEndian<quint16>(raw.data());
}

quint32 RfbSocket::u32()
{
    std::array<char, 4> raw {};
    read(raw.data(), raw.size());
    return qFromBigEndian<quint32>(raw.data());
}

QByteArray RfbSocket::bytes(qsizetype length)
{
    QByteArray result(length, Qt::Uninitialized);
    read(result.data(), length);
    return result;
}

// Skipping through the buffer in chunks discards any length, even more than the buffer holds,
// without allocating. A 600 KiB skip takes several fills.
void RfbSocket::skip(qint64 length)
{
    while (length > 0) {
        if (buffered() == 0)
            fill();
        const qsizetype chunk = qsizetype(std::min<qint64>(length, buffered()));
        m_begin += chunk;
        length -= chunk;
    }
}
