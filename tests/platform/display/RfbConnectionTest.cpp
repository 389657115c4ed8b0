// SPDX-License-Identifier: MIT
#include "RfbConnection.h"
#include "EventLoopWait.h"
#include "StandInRfbServer.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

using EventLoopWait::waitUntil;

// Each channel comes from the pixel's position, so neighbouring pixels differ and a misplaced
// pixel shows; for example, (1, 1) gets qRgb(40, 70, 26).
QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 40 % 256, y * 70 % 256, (x + y) * 13 % 256));
    return image;
}

/// Which picture an image shows: images that share their data have the same identity, a copy has another.
qint64 pictureIdentity(const QImage &image) { return image.cacheKey() >> 32; }

/// Opens `connection` on `server`, and waits until it is connected and has asked for its first update.
bool connectTo(RfbConnection &connection, StandInRfbServer &server)
{
    // Returns false without opening the connection when the server cannot listen.
    if (!server.listen())
        return false;
    // open() takes a function that yields the path, plus the 2 s limit, and the connection is then
    // awaited below.
    connection.open([path = server.path()] { return path; }, 2s);
    // The three messages are the client's setup: the pixel format, the encodings and the first
    // update request, as the first test checks.
    return waitUntil([&] { return connection.status() == GuestDisplayConnection::Status::connected && server.messages().size() >= 3; });
}

class RfbConnectionTest : public ::testing::Test
{
protected:
    // A failed ASSERT here returns only from this helper; the calling test goes on to its next
    // line.
    void connectClient(QSize size = QSize(640, 480))
    {
        // Each call replaces the previous server, while m_connection is the same object opened
        // again.
        m_server = std::make_unique<StandInRfbServer>(size);
        ASSERT_TRUE(m_server->listen());
        m_connection.open([path = m_server->path()] { return path; }, 2s);
        ASSERT_TRUE(waitUntil(
            [&] { return m_connection.status() == GuestDisplayConnection::Status::connected && m_server->messages().size() >= 3; }));
    }

    /// Tells the client that the server takes QEMU's extended key events and resizes (screen 0), as QEMU does after SetEncodings.
    void announceQemuExtensions()
    {
        const QSize size = m_connection.framebuffer().size();
        // The two rectangles match the count in the header: an ExtendedDesktopSize one for screen
        // 0 at the current size, and an empty one with encoding -258.
        m_server->send(StandInRfbServer::updateHeader(2) + StandInRfbServer::extendedDesktopSize(0, 0, size)
            + StandInRfbServer::rectangleHeader(QRect(), -258));
        // canResizeDesktop() turns true only once the client has taken in that update, so the
        // test's later messages come after it.
        ASSERT_TRUE(waitUntil([&] { return m_connection.canResizeDesktop(); }));
    }

    // Declared before m_connection, so it is destroyed after it: the connection goes away while
    // its server still exists.
    std::unique_ptr<StandInRfbServer> m_server;
    RfbConnection m_connection;
};

TEST_F(RfbConnectionTest, NegotiatesRGB32AndDrawsAFrameHoweverTheBytesAreSplit)
{
    // Both passes reuse m_connection, which is closed at the end of each pass and opened again on
    // a new server.
    for (const bool bytewise : { false, true }) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "whole messages");
        m_server = std::make_unique<StandInRfbServer>(QSize(8, 4));
        m_server->setBytewise(bytewise);
        ASSERT_TRUE(m_server->listen());
        // Spies made inside the loop count only this pass's signals.
        QSignalSpy resized(&m_connection, &GuestDisplayConnection::framebufferResized);
        QSignalSpy updated(&m_connection, &GuestDisplayConnection::framebufferUpdated);
        m_connection.open([path = m_server->path()] { return path; }, 2s);
        // The server may read the client's setup before the client has taken in the server's greeting: wait for both.
        ASSERT_TRUE(waitUntil([&] { return m_server->messages().size() >= 3 && !resized.isEmpty(); }));
        EXPECT_EQ(m_connection.desktopName(), QStringLiteral("stand-in"));
        ASSERT_EQ(resized.count(), 1);
        EXPECT_EQ(resized.at(0).at(0).toSize(), QSize(8, 4));

        const QList<QByteArray> setup = m_server->messages();
        // The first message is compared whole, all 20 bytes, so any change to the requested pixel
        // format fails here.
        EXPECT_EQ(setup.at(0), QByteArray("\x00\x00\x00\x00\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00", 20));
        EXPECT_EQ(quint8(setup.at(1).at(0)), StandInRfbServer::setEncodings);
        EXPECT_TRUE(setup.at(1).contains(StandInRfbServer::u32(quint32(-308)))) << "ExtendedDesktopSize";
        EXPECT_TRUE(setup.at(1).contains(StandInRfbServer::u32(quint32(-258)))) << "QEMU extended keys";
        // Bytes 4 to 11 are the first two encodings in the list, so the order is checked: ZRLE
        // (16) comes ahead of Raw (0).
        EXPECT_EQ(setup.at(1).mid(4, 8), StandInRfbServer::u32(16) + StandInRfbServer::u32(0)) << "ZRLE, then Raw";
        EXPECT_EQ(setup.at(2), QByteArray("\x03\x00\x00\x00\x00\x00\x00\x08\x00\x04", 10)) << "a full first request";

        const QImage frame = pattern(QSize(3, 2));
        // The 3x2 rectangle at (5, 2) covers x 5 to 7 and y 2 to 3, the last columns and rows of
        // the 8x4 screen.
        m_server->send(StandInRfbServer::rawUpdate(QPoint(5, 2), frame));
        ASSERT_TRUE(waitUntil([&] { return updated.count() == 1; }));
        EXPECT_EQ(updated.at(0).at(0).toRect(), QRect(5, 2, 3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(m_connection.framebuffer().pixel(5 + x, 2 + y), frame.pixel(x, y)) << x << "," << y;
        // Outside the rectangle, the framebuffer stays black.
        EXPECT_EQ(m_connection.framebuffer().pixel(0, 0), qRgb(0, 0, 0));

        // One request outstanding: the answered update brings exactly one incremental request.
        ASSERT_TRUE(waitUntil([&] { return m_server->messagesOfType(StandInRfbServer::updateRequest).size() == 2; }));
        // The extra wait gives a surplus request time to arrive before the count is checked.
        QTest::qWait(20);
        const QList<QByteArray> requests = m_server->messagesOfType(StandInRfbServer::updateRequest);
        ASSERT_EQ(requests.size(), 2);
        // The second request differs from the first only in its second byte, the incremental flag,
        // and it covers the same 8x4 area.
        EXPECT_EQ(requests.at(1), QByteArray("\x03\x01\x00\x00\x00\x00\x00\x08\x00\x04", 10));
        EXPECT_EQ(m_connection.status(), GuestDisplayConnection::Status::connected);
        // Closed so that the next pass can open the same connection again.
        m_connection.close();
    }
}

TEST_F(RfbConnectionTest, FollowsAGuestResizeOfScreenZeroAndAsksForTheWholeNewFrame)
{
    connectClient(QSize(640, 480));
    QSignalSpy resized(&m_connection, &GuestDisplayConnection::framebufferResized);
    m_server->clearMessages();
    // An update with one ExtendedDesktopSize rectangle, after which the client must hold a
    // 1024x768 framebuffer.
    m_server->send(StandInRfbServer::updateHeader(1) + StandInRfbServer::extendedDesktopSize(0, 0, QSize(1024, 768)));
    ASSERT_TRUE(waitUntil([&] { return resized.count() == 1; }));
    EXPECT_EQ(m_connection.framebuffer().size(), QSize(1024, 768));
    ASSERT_TRUE(waitUntil([&] { return !m_server->messagesOfType(StandInRfbServer::updateRequest).isEmpty(); }));
    // After a resize, the request is not incremental and covers the new size: 0x0400 by 0x0300 is
    // 1024 by 768.
    EXPECT_EQ(m_server->messagesOfType(StandInRfbServer::updateRequest).at(0), QByteArray("\x03\x00\x00\x00\x00\x00\x04\x00\x03\x00", 10));

    // The corner of the larger screen is inside it now.
    QSignalSpy updated(&m_connection, &GuestDisplayConnection::framebufferUpdated);
    // (1023, 767) is the last pixel of the new screen. On the old 640x480 screen it would be a
    // rectangle outside the screen, which ends the connection, as a later test shows.
    m_server->send(StandInRfbServer::rawUpdate(QPoint(1023, 767), pattern(QSize(1, 1))));
    ASSERT_TRUE(waitUntil([&] { return updated.count() == 1; }));
    EXPECT_EQ(m_connection.status(), GuestDisplayConnection::Status::connected);

    // The plain DesktopSize pseudo-rectangle shrinks it again.
    m_server->send(StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 800, 600), -223));
    ASSERT_TRUE(waitUntil([&] { return resized.count() == 2; }));
    EXPECT_EQ(m_connection.framebuffer().size(), QSize(800, 600));
}

TEST_F(RfbConnectionTest, EachUpdateHandsOverTheDrawnPictureWithoutCopyingItAndTheScreenStaysWhole)
{
    connectClient(QSize(640, 480));
    QSignalSpy updated(&m_connection, &GuestDisplayConnection::framebufferUpdated);
    QSignalSpy resized(&m_connection, &GuestDisplayConnection::framebufferResized);
    // Each step draws its area, or resizes the screen to newSize when the area is empty.
    struct Step {
        QRect area; // drawn in a colour of its own
        QSize newSize; // or else the screen's size changes
    };
    const Step steps[] = {
        { QRect(0, 0, 640, 480), {} },
        { QRect(10, 10, 50, 40), {} },
        { QRect(600, 400, 40, 80), {} },
        { QRect(100, 0, 1, 480), {} },
        { QRect(30, 20, 200, 100), {} },
        { {}, QSize(800, 600) },
        { QRect(700, 500, 100, 100), {} },
        { QRect(0, 0, 20, 20), {} },
        { QRect(650, 0, 10, 600), {} },
    };
    // expected mirrors what the client should hold, and starts as black as a new framebuffer.
    QImage expected(640, 480, QImage::Format_RGB32);
    expected.fill(Qt::black);
    // There is one list per screen size: a resize starts a new list, so alternation is checked
    // within each size.
    QList<QList<qint64>> pictures { {} }; // identities shown, one list per screen size
    for (std::size_t index = 0; index < std::size(steps); ++index) {
        const QRect area = steps[index].area;
        const QSize size = steps[index].newSize;
        SCOPED_TRACE(index);
        // A default QSize is invalid, so only the resize step takes this branch.
        if (size.isValid()) {
            m_server->send(StandInRfbServer::updateHeader(1) + StandInRfbServer::extendedDesktopSize(0, 0, size));
            // The spy was made before the loop and only one step resizes, so its count reaches
            // exactly 1.
            ASSERT_TRUE(waitUntil([&] { return resized.count() == 1; }));
            expected = QImage(size, QImage::Format_RGB32);
            expected.fill(Qt::black);
            pictures << QList<qint64>();
        } else {
            QImage tile(area.size(), QImage::Format_RGB32);
            // The colour depends on the step, so no two steps draw alike; step 2, for example,
            // draws qRgb(50, 215, 90).
            tile.fill(qRgb(int(index) * 25, 255 - int(index) * 20, 90));
            // Counting from before the send lets the wait ignore earlier updates.
            const qsizetype before = updated.count();
            m_server->send(StandInRfbServer::rawUpdate(area.topLeft(), tile));
            ASSERT_TRUE(waitUntil([&] { return updated.count() > before; }));
            // The last signal names exactly the rectangle just drawn.
            EXPECT_EQ(updated.last().at(0).toRect(), area);
            QPainter(&expected).drawImage(area.topLeft(), tile);
        }
        // Comparing whole images checks that each step kept what earlier steps drew, not only the
        // new rectangle.
        EXPECT_EQ(m_connection.framebuffer(), expected) << "every update keeps what the ones before drew";
        // The identity is taken after every step, whether the step drew or resized.
        pictures.last() << pictureIdentity(m_connection.framebuffer());
    }
    // Two pictures take turns, whatever the size: the GUI thread shows the one the worker drew into, never a copy of it.
    for (const QList<qint64> &shown : pictures) {
        // With identities A, B, A, B both loops pass; A, B, C fails the second loop, and A, A
        // fails the first.
        for (qsizetype index = 1; index < shown.size(); ++index)
            EXPECT_NE(shown.at(index), shown.at(index - 1)) << index;
        for (qsizetype index = 2; index < shown.size(); ++index)
            EXPECT_EQ(shown.at(index), shown.at(index - 2)) << index;
    }
    // No picture of the new size may carry an identity seen at the old size.
    for (const qint64 identity : pictures.last())
        EXPECT_FALSE(pictures.first().contains(identity)) << "the pictures of the old size are gone";

    // Updates that come faster than the GUI thread takes them are drawn on top of each other and still arrive whole.
    for (int burst = 0; burst < 3; ++burst) {
        SCOPED_TRACE(burst);
        QByteArray updates;
        for (int index = 0; index < 4; ++index) {
            // The areas of one burst overlap. x moves by 30 while each area is 120 wide, and y
            // moves by 50 while each is 90 tall, so later tiles cover parts of earlier ones.
            const QRect area(burst * 100 + index * 30, index * 50, 120, 90);
            QImage tile(area.size(), QImage::Format_RGB32);
            tile.fill(qRgb(burst * 60, index * 50, 200));
            updates += StandInRfbServer::rawUpdate(area.topLeft(), tile);
            // expected is painted in the order the updates are sent, so the overlaps come out the
            // same way.
            QPainter(&expected).drawImage(area.topLeft(), tile);
        }
        // All four updates go out in one send.
        m_server->send(updates);
        // The test waits for the image to match, not for a count of signals, so the client may
        // report bunched updates however it likes.
        ASSERT_TRUE(waitUntil([&] { return m_connection.framebuffer() == expected; }));
    }
}

TEST_F(RfbConnectionTest, AServerSilentInTheMiddleOfAMessageIsDisconnectedButAnIdleOneIsNot)
{
    // Long enough that a busy machine never lets the stand-in's part of the handshake look like a silence;
    // the servers below fall silent side by side, so the test waits for it once.
    constexpr std::chrono::milliseconds silenceLimit = 2s;
    // At 4 bytes per raw pixel, this 16x16 picture is 1,024 pixel bytes.
    const QImage picture = pattern(QSize(16, 16));
    // Connected first and idle throughout: its silence outlasts every broken server's below.
    StandInRfbServer idleServer(QSize(64, 64));
    // The idle connection gets the same silence limit as the broken ones below.
    RfbConnection idle(nullptr, silenceLimit);
    QSignalSpy idleEnded(&idle, &GuestDisplayConnection::statusChanged);
    ASSERT_TRUE(connectTo(idle, idleServer));
    idleServer.send(StandInRfbServer::rawUpdate(QPoint(), picture));
    // The bottom-right pixel is the last one in the raw update, so a match means the whole update
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return idle.framebuffer().pixel(15, 15) == picture.pixel(15, 15); }));
    // Cleared so that only status changes after the connection is up would count as the idle
    // session ending.
    idleEnded.clear();

    // Each case stops partway through a message the client has begun to read. The first keeps the
    // 16 header bytes and 512 of the 1,024 pixel bytes (16 pixels × 8 rows × 4 bytes). The cut
    // header keeps 5 of its 12 bytes, and the text promises 10 bytes but sends 3.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "half a rectangle's pixels", StandInRfbServer::rawUpdate(QPoint(), picture).left(16 + 16 * 8 * 4) },
        { "an update of three rectangles with none", StandInRfbServer::updateHeader(3) },
        { "a rectangle header cut short",
            StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 4, 4), 0).left(5) },
        { "a clipboard text without all its text", QByteArray("\x03\x00\x00\x00", 4) + StandInRfbServer::u32(10) + "abc" },
        { "a message type alone", QByteArray("\x00", 1) },
    };
    // The spy is declared after connection, so it is built after the object it watches; reordering
    // these members would hand it an unbuilt connection.
    struct Stalled {
        StandInRfbServer server { QSize(64, 64) };
        RfbConnection connection;
        QSignalSpy disconnected { &connection, &GuestDisplayConnection::disconnected };
        explicit Stalled(std::chrono::milliseconds limit)
            : connection(nullptr, limit)
        {
        }
    };
    // Held through unique_ptr because the QObjects inside can be neither copied nor moved, which
    // growing a vector of Stalled values would need.
    std::vector<std::unique_ptr<Stalled>> stalled;
    for (const auto &stall : cases) {
        SCOPED_TRACE(stall.name);
        stalled.push_back(std::make_unique<Stalled>(silenceLimit));
        ASSERT_TRUE(connectTo(stalled.back()->connection, stalled.back()->server));
    }
    // Every connection is made before any broken bytes go out, so their silences start together
    // and one wait covers them all.
    for (size_t index = 0; index < stalled.size(); ++index)
        stalled[index]->server.send(cases[index].bytes);

    // A server that takes the connection and never greets leaves it connecting no longer.
    QTemporaryDir folder;
    // This server accepts connections but never reads or writes.
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(folder.filePath(QStringLiteral("vnc.sock"))));
    RfbConnection waiting(nullptr, silenceLimit);
    QSignalSpy failed(&waiting, &GuestDisplayConnection::disconnected);
    // The 2 s here is open()'s limit, separate from the silence limit given to the constructor.
    waiting.open([path = mute.fullServerName()] { return path; }, 2s);

    // The user keeps moving the pointer: what the client sends is no sign of life from the server.
    ASSERT_TRUE(waitUntil([&] {
        // Pointer events go out on every poll, so the client keeps sending while the servers are
        // silent.
        for (const auto &each : stalled)
            each->connection.sendPointer(QPoint(1, 1), 0);
        // The wait ends only when the mute connection and every stalled one have each reported one
        // disconnect.
        return failed.count() == 1 && std::all_of(stalled.begin(), stalled.end(), [](const auto &each) { return each->disconnected.count() == 1; });
    }));
    for (size_t index = 0; index < stalled.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        // Every stall ends with the same message, whichever part of a message was missing.
        EXPECT_EQ(stalled[index]->disconnected.at(0).at(0).toString(), QStringLiteral("The guest display stopped responding."));
        EXPECT_EQ(stalled[index]->connection.status(), GuestDisplayConnection::Status::closed);
    }
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("The guest display stopped responding."));

    // The idle connection has been silent longer than any broken one and is still connected, so
    // silence between messages is not a fault.
    EXPECT_EQ(idle.status(), GuestDisplayConnection::Status::connected);
    EXPECT_TRUE(idleEnded.isEmpty());
}

TEST_F(RfbConnectionTest, AServerThatBreaksTheProtocolIsDisconnectedWithAMessage)
{
    // Each case pairs bytes that break the protocol with text the disconnect message must contain.
    // In the wrapping case, 65000 + 1000 = 66000, which a 16-bit sum would wrap to 464, inside the
    // 640-wide screen. The ZRLE length 0x7fffffff is 2,147,483,647, far above 64 MiB.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *message;
    } cases[] = {
        { "rectangle outside the screen", StandInRfbServer::rawUpdate(QPoint(630, 470), pattern(QSize(20, 20))),
            "rectangle outside its screen" },
        { "rectangle whose end wraps past 65535",
            StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(65000, 0, 1000, 1), 0),
            "rectangle outside its screen" },
        { "screen too wide", StandInRfbServer::updateHeader(1) + StandInRfbServer::extendedDesktopSize(0, 0, QSize(6000, 1000)), "6000" },
        { "screen of no height", StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 800, 0), -223), "800" },
        { "unknown message", QByteArray("\x07garbage", 8), "cannot read" },
        { "unknown encoding", StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 4, 4), 7), "cannot read" },
        { "too many screens",
            StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 800, 600), -308) + QByteArray(4, '\xff'),
            "cannot read" },
        { "huge cut text", QByteArray("\x03\x00\x00\x00", 4) + StandInRfbServer::u32(64 * 1024 * 1024), "1 MiB" },
        { "ZRLE data that does not inflate",
            StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 4, 4), 16) + StandInRfbServer::u32(5) + "hello",
            "cannot read" },
        { "ZRLE data above 64 MiB",
            StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 4, 4), 16) + StandInRfbServer::u32(0x7fffffff),
            "cannot read" },
        { "ZRLE rectangle outside the screen",
            StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(630, 0, 20, 4), 16) + StandInRfbServer::u32(0),
            "rectangle outside its screen" },
        { "huge pointer shape", StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(0, 0, 4000, 4000), -239),
            "pointer shape" },
    };
    // connectClient makes a new server on each pass and opens the same m_connection again after
    // the previous case closed it.
    for (const auto &broken : cases) {
        SCOPED_TRACE(broken.name);
        connectClient();
        QSignalSpy disconnected(&m_connection, &GuestDisplayConnection::disconnected);
        // 64 more bytes follow each broken message, so no case looks like a stall waiting for
        // data.
        m_server->send(broken.bytes + QByteArray(64, '\x42'));
        ASSERT_TRUE(waitUntil([&] { return disconnected.count() == 1; }));
        EXPECT_TRUE(disconnected.at(0).at(0).toString().contains(QLatin1String(broken.message)))
            << disconnected.at(0).at(0).toString().toStdString();
        EXPECT_EQ(m_connection.status(), GuestDisplayConnection::Status::closed);
        // The server sees its client gone, so the client closed its socket rather than just
        // stopping reading.
        EXPECT_TRUE(waitUntil([&] { return !m_server->hasClient(); })) << "the socket is closed";
        // Nothing more goes out, and input is ignored.
        m_connection.sendPointer(QPoint(1, 1), 1);
        QTest::qWait(10);
        EXPECT_EQ(disconnected.count(), 1);
    }
}

TEST_F(RfbConnectionTest, BellsCutTextsAndColourMapsAreSkipped)
{
    connectClient(QSize(16, 16));
    QSignalSpy updated(&m_connection, &GuestDisplayConnection::framebufferUpdated);
    // Three messages come before the raw update: a bell, a cut text with a 5-byte length and its 5
    // bytes, and a colour map message followed by 6 bytes. The update arrives only if each is
    // skipped by exactly its length.
    m_server->send(QByteArray("\x02", 1) + QByteArray("\x03\x00\x00\x00", 4) + StandInRfbServer::u32(5) + QByteArray("hello")
        + QByteArray("\x01\x00\x00\x00\x00\x01", 6) + QByteArray(6, '\x10')
        + StandInRfbServer::rawUpdate(QPoint(0, 0), pattern(QSize(2, 2))));
    ASSERT_TRUE(waitUntil([&] { return updated.count() == 1; }));
    // Skipping those messages is not treated as a protocol error.
    EXPECT_EQ(m_connection.status(), GuestDisplayConnection::Status::connected);
}

TEST_F(RfbConnectionTest, SendsKeysClicksAndModeRequestsAsQemuReadsThem)
{
    connectClient(QSize(800, 600));
    // Before QEMU's extensions are announced: a plain key event, and no mode request.
    m_connection.sendKey(0x61, 0x1e, true);
    EXPECT_FALSE(m_connection.canResizeDesktop());
    // Ignored, because canResizeDesktop() is still false.
    m_connection.requestDesktopSize(QSize(1024, 768));
    announceQemuExtensions();
    m_server->clearMessages();

    m_connection.sendKey(0xff0d, 0x1c, true);
    m_connection.sendKey(0xffe4, 0x9d, false); // right Control: an E0 key
    m_connection.sendPointer(QPoint(300, 200), GuestDisplayConnection::left);
    m_connection.sendPointer(QPoint(-5, 9000), 0);
    m_connection.requestDesktopSize(QSize(1280, 720));
    m_connection.requestDesktopSize(QSize(100, 9000));
    ASSERT_TRUE(waitUntil([&] { return m_server->messages().size() >= 6; }));
    const QList<QByteArray> sent = m_server->messages();
    // An extended key event carrying the down flag 1, keysym 0xff0d and the key code 0x1c given to
    // sendKey.
    EXPECT_EQ(sent.at(0), QByteArray("\xff\x00\x00\x01\x00\x00\xff\x0d\x00\x00\x00\x1c", 12));
    // A release: the down flag is 0, and the key code 0x9d is sent as given.
    EXPECT_EQ(sent.at(1), QByteArray("\xff\x00\x00\x00\x00\x00\xff\xe4\x00\x00\x00\x9d", 12));
    // Button mask 1 for the left button, x 0x012c = 300 and y 0x00c8 = 200.
    EXPECT_EQ(sent.at(2), QByteArray("\x05\x01\x01\x2c\x00\xc8", 6));
    // -5 becomes 0 and 9000 becomes 599, the last row of the 800x600 framebuffer.
    EXPECT_EQ(sent.at(3), QByteArray("\x05\x00\x00\x00\x02\x57", 6)) << "clamped to the framebuffer";
    // The mode request carries 1280 x 720 (0x0500, 0x02d0) for one screen at (0, 0).
    EXPECT_EQ(sent.at(4),
        QByteArray("\xfb\x00\x05\x00\x02\xd0\x01\x00"
                   "\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x02\xd0\x00\x00\x00\x00",
            24));
    // The width 100 is raised to 640 (0x0280), and the height 9000 is lowered to 2160 (0x0870).
    EXPECT_EQ(sent.at(5).mid(2, 4), QByteArray("\x02\x80\x08\x70", 4)) << "clamped to 640x2160";
}

TEST_F(RfbConnectionTest, AKeyBeforeQemuExtensionsIsAPlainKeyEvent)
{
    connectClient();
    m_server->clearMessages();
    m_connection.sendKey(0x61, 0x1e, true);
    ASSERT_TRUE(waitUntil([&] { return !m_server->messages().isEmpty(); }));
    // Without the extensions, a key is an 8-byte key event with down flag 1 and keysym 0x61.
    EXPECT_EQ(m_server->messages().at(0), QByteArray("\x04\x01\x00\x00\x00\x00\x00\x61", 8));
}

TEST_F(RfbConnectionTest, NoModeRequestAfterTheServerRefusedOne)
{
    connectClient(QSize(800, 600));
    announceQemuExtensions();
    QSignalSpy availability(&m_connection, &GuestDisplayConnection::desktopResizeAvailabilityChanged);
    m_connection.requestDesktopSize(QSize(1024, 768));
    // Exactly one mode request reaches the server before the refusal.
    ASSERT_TRUE(waitUntil([&] { return m_server->messagesOfType(StandInRfbServer::setDesktopSize).size() == 1; }));

    // QEMU with a display it cannot resize answers "invalid screen layout" and keeps its size.
    m_server->send(StandInRfbServer::updateHeader(1) + StandInRfbServer::extendedDesktopSize(1, 3, QSize(800, 600)));
    // The refusal turns resizing off, and availability changes once, to false.
    ASSERT_TRUE(waitUntil([&] { return !m_connection.canResizeDesktop(); }));
    ASSERT_EQ(availability.count(), 1);
    EXPECT_FALSE(availability.at(0).at(0).toBool());
    m_connection.requestDesktopSize(QSize(1280, 720));
    QTest::qWait(30);
    // No second request goes out after the refusal.
    EXPECT_EQ(m_server->messagesOfType(StandInRfbServer::setDesktopSize).size(), 1);
    EXPECT_EQ(m_connection.status(), GuestDisplayConnection::Status::connected);
}

TEST_F(RfbConnectionTest, AForwardedRequestKeepsTheDoorOpen)
{
    connectClient(QSize(800, 600));
    announceQemuExtensions();
    // A reply with (1, 4) rather than (1, 3) leaves resizing available.
    m_server->send(StandInRfbServer::updateHeader(1) + StandInRfbServer::extendedDesktopSize(1, 4, QSize(800, 600)));
    QTest::qWait(30);
    EXPECT_TRUE(m_connection.canResizeDesktop());
}

TEST_F(RfbConnectionTest, APointerShapeBecomesACursorImage)
{
    connectClient();
    QSignalSpy cursor(&m_connection, &GuestDisplayConnection::cursorChanged);
    // 2x2: red, green / blue, white; the mask shows the left column only.
    const QByteArray pixels("\x00\x00\xff\x00"
                            "\x00\xff\x00\x00"
                            "\xff\x00\x00\x00"
                            "\xff\xff\xff\x00",
        16);
    // With encoding -239, the rectangle's position (1, 1) is the hotspot. 16 pixel bytes (2x2 at 4
    // bytes each) are followed by one mask byte per row, where 0x80 sets only the leftmost bit.
    m_server->send(StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(1, 1, 2, 2), -239) + pixels
        + QByteArray("\x80\x80", 2));
    ASSERT_TRUE(waitUntil([&] { return cursor.count() == 1; }));
    const QImage shape = cursor.at(0).at(0).value<QImage>();
    EXPECT_EQ(cursor.at(0).at(1).toPoint(), QPoint(1, 1));
    EXPECT_EQ(shape.pixel(0, 0), qRgba(255, 0, 0, 255));
    // The masked-out pixel becomes fully transparent.
    EXPECT_EQ(qAlpha(shape.pixel(1, 0)), 0);
    EXPECT_EQ(shape.pixel(0, 1), qRgba(0, 0, 255, 255));
}

TEST_F(RfbConnectionTest, WaitsForASocketThatAppearsLateAndGivesUpOnOneThatNeverDoes)
{
    // The server has a path before it listens.
    StandInRfbServer late;
    QString path;
    // A limit that no busy machine reaches while the socket is late.
    m_connection.open([&path] { return path; }, 2min);
    // open() returns at once and keeps trying while connecting.
    EXPECT_EQ(m_connection.status(), GuestDisplayConnection::Status::connecting);
    QTest::qWait(150); // no path yet: the machine is still being made
    path = late.path();
    QTest::qWait(150); // a path, but nothing listens yet
    ASSERT_TRUE(late.listen());
    // Once the server listens, the waiting client connects within its 2-minute limit.
    ASSERT_TRUE(waitUntil([&] { return m_connection.status() == GuestDisplayConnection::Status::connected; }));

    RfbConnection nothing;
    QSignalSpy disconnected(&nothing, &GuestDisplayConnection::disconnected);
    // This path never appears, so the 300 ms limit runs out.
    nothing.open([] { return QStringLiteral("/nonexistent/vnc.sock"); }, 300ms);
    ASSERT_TRUE(waitUntil([&] { return disconnected.count() == 1; }));
    EXPECT_TRUE(disconnected.at(0).at(0).toString().startsWith(QStringLiteral("The guest display could not be reached")));
}

TEST_F(RfbConnectionTest, AServerThatGoesAwayIsReportedAndACloseIsQuiet)
{
    // Closed in the middle of the handshake: a failure.
    QTemporaryDir folder;
    QLocalServer hangUp;
    ASSERT_TRUE(hangUp.listen(folder.filePath(QStringLiteral("vnc.sock"))));
    // Each accepted connection is closed at once, before any greeting.
    QObject::connect(&hangUp, &QLocalServer::newConnection, [&hangUp] { hangUp.nextPendingConnection()->disconnectFromServer(); });
    QSignalSpy disconnected(&m_connection, &GuestDisplayConnection::disconnected);
    QSignalSpy serverClosed(&m_connection, &GuestDisplayConnection::serverClosed);
    m_connection.open([path = hangUp.fullServerName()] { return path; }, 2min);
    ASSERT_TRUE(waitUntil([&] { return disconnected.count() == 1; }));
    EXPECT_EQ(disconnected.at(0).at(0).toString(), QStringLiteral("The guest display closed the connection."));
    // A close during the handshake is reported only as a failure, not as the server closing.
    EXPECT_EQ(serverClosed.count(), 0);

    // Closed once made, as a machine that stops does: said apart from failures.
    connectClient();
    // The server closes its side of an established session.
    m_server->client()->disconnectFromServer();
    ASSERT_TRUE(waitUntil([&] { return serverClosed.count() == 1; }));
    // Still the one disconnect from the handshake: a server close raises serverClosed instead.
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_EQ(m_connection.status(), GuestDisplayConnection::Status::closed);

    connectClient();
    QSignalSpy quiet(&m_connection, &GuestDisplayConnection::disconnected);
    // A close the client asks for raises no disconnected signal and drops the framebuffer.
    m_connection.close();
    QTest::qWait(30);
    EXPECT_EQ(quiet.count(), 0);
    EXPECT_TRUE(m_connection.framebuffer().isNull());
}

TEST(RfbConnectionInputTest, InputTheDisplayLeavesWaitingIsToldAndSoIsItsTakingItAgain)
{
    // The wait for input to be taken is left to the event loop: the test decides when the display reads, never a clock.
    RfbConnection connection(nullptr, RfbConnection::messageTimeout, 0ms);
    StandInRfbServer server(QSize(64, 64));
    ASSERT_TRUE(connectTo(connection, server));
    QSignalSpy notices(&connection, &GuestDisplayConnection::inputStallChanged);

    // The keys alternate between down and up.
    constexpr int flowing = 200;
    for (int index = 0; index < flowing; ++index)
        connection.sendKey(0x61, 0x1e, index % 2 == 0);
    // All 200 keys reach the server before it stops reading.
    ASSERT_TRUE(waitUntil([&] { return server.messagesOfType(StandInRfbServer::keyEvent).size() == flowing; }));
    EXPECT_EQ(notices.count(), 0) << "a display that reads is not reported";

    // The display stops reading: keys fill its socket, then wait in the queue, far below the bound that ends the session.
    server.setReading(false);
    int sent = 0;
    // Events are processed every 64 keys so the client can notice the stall; the cap of 60,000
    // keys ends the loop if no notice ever comes.
    while (notices.isEmpty() && sent < 60000) {
        connection.sendKey(0x61, 0x1e, sent % 2 == 0);
        if (++sent % 64 == 0)
            QCoreApplication::processEvents();
    }
    // Exactly one notice, however many keys queue after the first.
    ASSERT_EQ(notices.count(), 1) << sent << " keys sent";
    const QString notice = notices.first().first().toString();
    EXPECT_TRUE(notice.startsWith(QStringLiteral("The guest display has taken none of the keys"))) << notice.toStdString();
    EXPECT_EQ(connection.status(), GuestDisplayConnection::Status::connected);

    // It reads again: the notice goes, and every key arrives in order.
    server.setReading(true);
    // The second notice carries empty text, which clears the first.
    ASSERT_TRUE(waitUntil([&] { return notices.count() == 2; }));
    EXPECT_EQ(notices.last().first().toString(), QString());
    ASSERT_TRUE(waitUntil([&] { return server.messagesOfType(StandInRfbServer::keyEvent).size() == flowing + sent; }));
    const QList<QByteArray> keys = server.messagesOfType(StandInRfbServer::keyEvent);
    for (int index = 0; index < keys.size(); ++index)
        ASSERT_EQ(quint8(keys.at(index).at(1)), index % 2 == 0 ? 1 : 0) << index;
    EXPECT_EQ(notices.count(), 2);
}

} // namespace
