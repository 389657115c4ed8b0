// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

/**
 * The connected unix socket of a display session, read by one worker thread
 * that may block on it, written from any thread without blocking.
 *
 * send() writes at once, from the thread that calls it, under a small lock
 * that keeps messages whole and in order: a key press reaches the server
 * while the worker decodes a large rectangle as much as while it waits for
 * one. What the socket does not take at once (the server is not reading)
 * waits in a queue that the reading thread sends on as the socket drains;
 * a server that leaves more than `maximumQueued` bytes unread ends the
 * session, so the queue stays bounded and no caller ever waits on it.
 * Keys sent with sendKey() are followed: when the queue overflows, the
 * release of every key the stream leaves pressed is queued after what is
 * there (a dropped message may have been one), and the session ends once
 * the server has taken them, or after `silenceLimit` without it taking
 * them all.
 *
 * Reads wait (in poll) until the bytes asked for are there. Large reads go
 * from the kernel straight to their destination. A read ends with an
 * exception when the peer closes the socket, it fails, stop() was called or
 * the queue overflowed, and when no byte came for `silenceLimit`: only the
 * first byte of a message, read with messageStart(), is waited for as long
 * as it takes, since a server has nothing to say while the screen stays the
 * same, but one that falls silent in the middle of a message is broken.
 *
 * Owns the socket descriptor (and a pipe to wake the worker).
 */
class RfbSocket
{
public:
    /// Why reading ended; `message` completes "The guest display …" for the user, empty after stop().
    struct Ended {
        QString message;
        /// The server hung up (end of stream or reset), rather than the socket failing otherwise.
        bool peerClosed = false;
    };

    /// Bytes the server may leave unread (beyond what the kernel holds) before the session ends.
    static constexpr qsizetype maximumQueued = 1024 * 1024;

    /// Takes `descriptor`, a connected stream socket.
    RfbSocket(int descriptor, std::chrono::milliseconds silenceLimit);
    ~RfbSocket();
    RfbSocket(const RfbSocket &) = delete;
    RfbSocket &operator=(const RfbSocket &) = delete;

    /**
     * Any thread: sends `bytes` as far as the socket takes them now and
     * queues the rest; never waits on the socket. Answers false when they
     * were dropped: the queue overflowed, now or before.
     */
    bool send(const QByteArray &bytes);
    /**
     * Any thread: sends a key's `message` as send() does, and follows which
     * keys the stream leaves pressed: after a press of `key`, `release` is the
     * message that lets it go again.
     */
    bool sendKey(const QByteArray &message, quint64 key, bool down, const QByteArray &release);
    /// Any thread: whether bytes wait that the socket has not taken.
    bool hasQueuedInput() const { return m_pendingOutgoing.load(std::memory_order_acquire); }
    /// Any thread: the bytes the socket has taken so far; it grows while the server reads.
    quint64 bytesTaken() const { return m_bytesTaken.load(std::memory_order_acquire); }
    /// Any thread: `handler` is called once, on any thread, the next time the socket takes bytes.
    void notifyWhenTaken(std::function<void()> handler);
    /// Any thread: make the reading thread's current and next reads end.
    void stop();

    // Reading thread only; each throws Ended.
    /// The first byte of the server's next message, however long it takes to come.
    quint8 messageStart();
    void read(char *destination, qsizetype length);
    quint8 u8();
    quint16 u16();
    quint32 u32();
    QByteArray bytes(qsizetype length);
    void skip(qint64 length);

private:
    /// Receives into `destination` what the buffer and the socket have, all `length` bytes unless it is the buffer's free space.
    void receive(char *destination, qsizetype length);
    /// Waits until the socket can be read, sending queued bytes meanwhile.
    void waitForInput();
    /// Sends what is queued as far as the socket takes it.
    void sendQueued();
    /// Writes m_outgoing as far as the socket takes it; with m_outgoingMutex held.
    void writeOutgoing();
    /// Throws Ended when the session must end: stop() was called or the queue overflowed (after sending what it can).
    void checkEnded();
    /// Queues `bytes` unless the queue overflows; then queues the releases of the keys held instead. With m_outgoingMutex held.
    bool enqueue(const QByteArray &bytes);
    /// After an overflow that queued releases: gives the server up to the silence limit to take what is queued, the releases last.
    void drainBeforeEnd();
    void wake();
    qsizetype buffered() const { return m_end - m_begin; }
    /// Reads what the socket has into the buffer, at least one byte.
    void fill();

    const int m_socket;
    const std::chrono::milliseconds m_silenceLimit;
    /// Waiting for a message to begin, which may take any time.
    bool m_betweenMessages = false;
    int m_wake[2] { -1, -1 };
    std::atomic<bool> m_stopped { false };
    std::atomic<bool> m_overflowed { false };
    /// The overflow queued the releases of keys held: they go out before the session ends.
    std::atomic<bool> m_releasesQueued { false };
    /// m_outgoing holds bytes; read without the lock by the reading thread.
    std::atomic<bool> m_pendingOutgoing { false };
    /// Held while writing, so that messages from different threads never interleave.
    QMutex m_outgoingMutex;
    /// Bytes the socket did not take yet, in order.
    QByteArray m_outgoing;
    /// The keys the stream sent leaves pressed, with the message that releases each; with m_outgoingMutex.
    std::map<quint64, QByteArray> m_heldKeys;
    /// Called once when the socket next takes bytes; with m_outgoingMutex.
    std::function<void()> m_takenHandler;
    std::atomic<quint64> m_bytesTaken { 0 };
    /// Owned by the reading thread: the read buffer.
    std::vector<char> m_buffer;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
};
