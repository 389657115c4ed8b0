// SPDX-License-Identifier: MIT
#include "RfbSession.h"

#include "RfbSocket.h"
#include "StandInRfbServer.h"

#include <QMutexLocker>

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/// The server's end of a socket pair, driven by the test's thread; every wait gives up after a minute.
class ServerEnd
{
public:
    explicit ServerEnd(int descriptor)
        : m_socket(descriptor)
    {
    }
    ~ServerEnd() { ::close(m_socket); }
    ServerEnd(const ServerEnd &) = delete;
    ServerEnd &operator=(const ServerEnd &) = delete;

    /// Exactly `length` bytes, or fewer when they did not come.
    QByteArray read(qsizetype length)
    {
        QByteArray bytes;
        std::array<char, 4096> chunk {};
        while (bytes.size() < length) {
            pollfd watched {m_socket, POLLIN, 0};
            if (::poll(&watched, 1, 60000) <= 0)
                break;
            const ssize_t count
                = ::recv(m_socket, chunk.data(), size_t(std::min<qsizetype>(length - bytes.size(), qsizetype(chunk.size()))), 0);
            if (count <= 0)
                break;
            bytes.append(chunk.data(), qsizetype(count));
        }
        return bytes;
    }

    bool write(const QByteArray &bytes) { return ::send(m_socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size(); }

    /// What has arrived, waiting up to `patience` for the first byte.
    QByteArray readAvailable(std::chrono::milliseconds patience)
    {
        QByteArray bytes;
        pollfd watched {m_socket, POLLIN, 0};
        if (::poll(&watched, 1, int(patience.count())) <= 0)
            return bytes;
        std::array<char, 65536> chunk {};
        for (;;) {
            const ssize_t count = ::recv(m_socket, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (count <= 0)
                return bytes;
            bytes.append(chunk.data(), qsizetype(count));
        }
    }

    /// Greets the client as QEMU does, with a 64x64 screen, and reads its setup (pixel format, encodings, first request).
    bool greet()
    {
        const QByteArray format("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00", 16);
        return write("RFB 003.008\n") && read(12).size() == 12 && write(QByteArray("\x01\x01", 2)) && read(1).size() == 1
            && write(StandInRfbServer::u32(0)) && read(1).size() == 1
            && write(StandInRfbServer::u16(64) + StandInRfbServer::u16(64) + format + StandInRfbServer::u32(0))
            && read(20 + 4 + 4 * 8 + 10).size() == 66;
    }

private:
    int m_socket;
};

/// Where the worker stops when it tells of news, while armed, until it is opened.
class Gate
{
public:
    void arm()
    {
        const std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        if (!m_armed)
            return;
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waitForArrival()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [this] { return m_arrived; });
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_arrived = false;
    bool m_open = false;
};

/// A session on one end of a socket pair, its worker running, and the server on the other end.
class RfbSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::array<int, 2> ends {};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
        m_server = std::make_unique<ServerEnd>(ends[1]);
        m_session = std::make_unique<RfbSession>(ends[0], 10s, m_state, [this] {
            // What the GUI thread does with the news: it takes each picture (and lets go of it at once here) and sends
            // the update request that waited for that.
            QByteArray request;
            {
                const QMutexLocker lock(&m_state->mutex);
                m_state->notified = false;
                m_state->frame = QImage();
                request = std::exchange(m_state->heldRequest, QByteArray());
            }
            if (!request.isEmpty())
                m_session->send(request);
            m_gate.pass();
            const std::lock_guard lock(m_newsMutex);
            m_news.notify_all();
        });
        m_worker = std::thread([this] { m_session->run(); });
        ASSERT_TRUE(m_server->greet());
        ASSERT_TRUE(waitFor([this] { return m_state->connected; }));
    }

    void TearDown() override
    {
        m_gate.open();
        m_session->stop();
        m_worker.join();
    }

    /// Waits until the worker has told of news that make `condition` (read under the state's lock) hold; false after a minute.
    bool waitFor(const std::function<bool()> &condition)
    {
        const auto holds = [&] {
            const QMutexLocker lock(&m_state->mutex);
            return condition();
        };
        std::unique_lock lock(m_newsMutex);
        return m_news.wait_for(lock, 60s, holds);
    }

    /// The sentence the session ended with, once it has ended; none while it goes on.
    std::optional<QString> ending()
    {
        const QMutexLocker lock(&m_state->mutex);
        return m_state->ending;
    }

    std::shared_ptr<RfbSessionState> m_state = std::make_shared<RfbSessionState>();
    std::unique_ptr<ServerEnd> m_server;
    Gate m_gate;
    std::mutex m_newsMutex;
    std::condition_variable m_news;
    std::unique_ptr<RfbSession> m_session;
    std::thread m_worker;
};

TEST_F(RfbSessionTest, AKeyReachesTheServerWhileTheWorkerIsBusyInTheMiddleOfAnUpdate)
{
    // An update of a pointer shape and a rectangle: the worker stops at the gate between the two, as busy as it is
    // while it decodes a large rectangle.
    m_gate.arm();
    const QByteArray cursor = StandInRfbServer::rectangleHeader(QRect(0, 0, 1, 1), -239) + QByteArray(4, '\x7f') + QByteArray(1, '\x80');
    const QByteArray pixels = StandInRfbServer::rectangleHeader(QRect(0, 0, 1, 1), 0) + QByteArray(4, '\x20');
    ASSERT_TRUE(m_server->write(StandInRfbServer::updateHeader(2) + cursor + pixels));
    ASSERT_TRUE(m_gate.waitForArrival());

    const QByteArray key("\x04\x01\x00\x00\x00\x00\x00\x61", 8);
    m_session->send(key); // from this thread, as the GUI thread sends it
    EXPECT_EQ(m_server->read(key.size()), key) << "the key went out before the worker got on";

    m_gate.open();
    EXPECT_EQ(m_server->read(10), QByteArray("\x03\x01\x00\x00\x00\x00\x00\x40\x00\x40", 10)) << "the update was taken in after all";
    EXPECT_FALSE(ending());
}

TEST_F(RfbSessionTest, InputTheServerLeavesUnreadArrivesWholeAndInOrderUntilTooMuchOfItEndsTheSession)
{
    // A server that reads later: messages sent while its socket is full come after those the socket took, none lost.
    constexpr int messages = 600;
    QByteArray expected;
    for (int index = 0; index < messages; ++index) {
        const QByteArray message = StandInRfbServer::u32(quint32(index)) + QByteArray(1020, char(index));
        m_session->send(message);
        expected += message;
    }
    EXPECT_EQ(m_server->read(expected.size()), expected);
    EXPECT_FALSE(ending());

    // A server that reads nothing: no send waits for it (the loop ends), and what it leaves unread past the bound ends
    // the session. When the worker tells of it depends on the machine's load, so the count sent is not judged.
    const QByteArray chunk(4096, '\x05');
    qint64 sent = 0;
    constexpr qint64 plenty = 64 * RfbSocket::maximumQueued;
    for (; sent < plenty && !ending(); sent += chunk.size())
        m_session->send(chunk);
    ASSERT_TRUE(waitFor([this] { return m_state->ending.has_value(); })) << "still going after " << sent << " bytes";
    EXPECT_EQ(*ending(), QStringLiteral("The guest display stopped taking input."));
}

TEST_F(RfbSessionTest, AKeyLeftPressedWhenTheQueueOverflowsIsReleasedBeforeTheSessionEnds)
{
    const auto key = [](quint32 scanCode, bool down) {
        return QByteArray("\xff\x00", 2) + StandInRfbServer::u16(down ? 1 : 0) + StandInRfbServer::u32(0) + StandInRfbServer::u32(scanCode);
    };
    ASSERT_TRUE(m_session->sendKey(key(0x1e, true), 0x1e, true, key(0x1e, false)));
    ASSERT_TRUE(m_session->sendKey(key(0x2a, true), 0x2a, true, key(0x2a, false)));
    ASSERT_TRUE(m_session->sendKey(key(0x2a, false), 0x2a, false, key(0x2a, false)));
    // The server reads nothing now: what follows fills the socket and then the queue, until a message is dropped. The
    // release of the first key comes after that and is dropped too.
    const QByteArray filler(4096, '\x05');
    qint64 sent = 0;
    while (sent < 64 * RfbSocket::maximumQueued && m_session->send(filler))
        sent += filler.size();
    ASSERT_LT(sent, 64 * RfbSocket::maximumQueued);
    EXPECT_FALSE(m_session->sendKey(key(0x1e, false), 0x1e, false, key(0x1e, false)));

    // The server reads again: it takes everything that was queued, then the release of the key still pressed, once.
    QByteArray received;
    while (!ending())
        received += m_server->readAvailable(100ms);
    received += m_server->readAvailable(0ms);
    const QByteArray pressed = key(0x1e, true) + key(0x2a, true) + key(0x2a, false);
    ASSERT_TRUE(received.startsWith(pressed));
    EXPECT_EQ(received.size(), pressed.size() + sent + key(0x1e, false).size());
    EXPECT_TRUE(received.endsWith(key(0x1e, false)));
    EXPECT_EQ(received.count(key(0x2a, false)), 1) << "a key released in order is not released again";
    EXPECT_EQ(*ending(), QStringLiteral("The guest display stopped taking input."));
}

} // namespace
