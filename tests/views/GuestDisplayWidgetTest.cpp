// SPDX-License-Identifier: MIT
#include "GuestDisplayWidget.h"

#include "EventLoopWait.h"
#include "RfbConnection.h"
#include "StandInRfbServer.h"

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using EventLoopWait::waitUntil;

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class GuestDisplayWidgetTest : public ::testing::Test
{
protected:
    /// A widget of `widgetSize` showing a `guestSize` guest, with QEMU's extensions announced unless `fixedMode`.
    void show(QSize guestSize, QSize widgetSize, bool fixedMode = false)
    {
        // A fresh server per call, whose framebuffer has guestSize; assigning it replaces any
        // earlier server.
        m_server = std::make_unique<StandInRfbServer>(guestSize);
        ASSERT_TRUE(m_server->listen());
        m_widget.resize(widgetSize);
        m_widget.show();
        // The widget is made the active window and given the focus so that QTest key events reach
        // it and a later clearFocus is a real focus loss.
        QApplication::setActiveWindow(&m_widget);
        m_widget.setFocus();
        // The path is captured by value, so the callable does not reach back into m_server when
        // the connection calls it.
        m_connection.open([path = m_server->path()] { return path; }, 2s);
        // Both sides must be ready: the server has finished its handshake and the client reports
        // connected.
        ASSERT_TRUE(waitUntil([&] { return m_server->isReady() && m_connection.status() == GuestDisplayConnection::Status::connected; }));
        // In fixed mode the desktop-size announcement below is not sent, so the test does not wait
        // for canResizeDesktop either.
        if (fixedMode)
            return;
        // An update of two rectangles: an extended desktop size equal to the guest's, then an
        // empty rectangle; after it the connection reports canResizeDesktop.
        m_server->send(StandInRfbServer::updateHeader(2) + StandInRfbServer::extendedDesktopSize(0, 0, guestSize)
            + StandInRfbServer::rectangleHeader(QRect(), -258));
        ASSERT_TRUE(waitUntil([&] { return m_connection.canResizeDesktop(); }));
        // Waiting one resize pause plus 50 ms lets any mode request the widget schedules right
        // after connecting go out before the log is cleared, so each test starts from an empty
        // message list.
        QTest::qWait(int(GuestDisplayWidget::resizePause.count()) + 50);
        m_server->clearMessages();
    }

    // Drops the framebuffer update requests the client keeps sending, keeping the other client
    // messages in arrival order; the first byte of each message is its type.
    QList<QByteArray> inputMessages() const
    {
        QList<QByteArray> input;
        for (const QByteArray &message : m_server->messages())
            if (quint8(message.at(0)) != StandInRfbServer::updateRequest)
                input << message;
        return input;
    }

    std::unique_ptr<StandInRfbServer> m_server;
    RfbConnection m_connection;
    GuestDisplayWidget m_widget { m_connection };
};

TEST_F(GuestDisplayWidgetTest, PaintsTheGuestScaledWithItsAspectAndMapsThePointerBack)
{
    // An 800x600 guest in a 1000x600 widget gives scale min(1000/800, 600/600) = 1, with the
    // picture centred.
    show(QSize(800, 600), QSize(1000, 600));
    QSignalSpy updated(&m_connection, &GuestDisplayConnection::framebufferUpdated);
    m_server->send(StandInRfbServer::rawUpdate(QPoint(0, 0), filled(QSize(800, 600), QColor(200, 30, 60))));
    // The frame must have arrived before frameArea and the painted pixels mean anything.
    ASSERT_TRUE(waitUntil([&] { return updated.count() == 1; }));

    // Worked cases: 1000x600 keeps scale 1 and centres the picture at x = (1000-800)/2 = 100;
    // 400x600 gives scale min(0.5, 1) = 0.5, so the picture is 400x300 at y = (600-300)/2 = 150;
    // 1600x1200 gives scale 2 and fills the widget.
    const struct {
        QSize widget;
        QRectF area;
    } cases[] = {
        { QSize(1000, 600), QRectF(100, 0, 800, 600) }, // wider: bars left and right
        { QSize(400, 600), QRectF(0, 150, 400, 300) }, // taller: bars above and below
        { QSize(1600, 1200), QRectF(0, 0, 1600, 1200) },
    };
    for (const auto &testCase : cases) {
        m_widget.resize(testCase.widget);
        EXPECT_EQ(m_widget.frameArea(), testCase.area) << testCase.widget.width() << "x" << testCase.widget.height();
        const QImage painted = m_widget.grab().toImage();
        // The centre of the frame area always lies on the picture, so it must show the guest's
        // colour.
        const QPoint centre = testCase.area.center().toPoint();
        EXPECT_EQ(QColor(painted.pixel(centre)), QColor(200, 30, 60));
        // Only the first case has bars wider than 10 px, and there the pixel at x 95 must be
        // black.
        if (testCase.area.x() > 10) {
            EXPECT_EQ(QColor(painted.pixel(int(testCase.area.x()) - 5, centre.y())), QColor(Qt::black)) << "letterbox bar";
        }
    }

    m_widget.resize(1000, 600);
    // The guest position is (widget point minus offset) divided by scale: (500-100)/1 = 400 and
    // 300/1 = 300.
    EXPECT_EQ(m_widget.guestPosition(QPointF(100, 0)), QPoint(0, 0));
    EXPECT_EQ(m_widget.guestPosition(QPointF(500, 300)), QPoint(400, 300));
    // (20,900) maps to x -80 and y 900, which are clamped to 0 and to the last row, 599.
    EXPECT_EQ(m_widget.guestPosition(QPointF(20, 900)), QPoint(0, 599)) << "clamped onto the screen";
}

TEST_F(GuestDisplayWidgetTest, AGuestShownOneToOneRepaintsJustWhatChangedWithOnlyItsCornersRounded)
{
    // A 1:1 widget, so widget pixels and guest pixels coincide and repaint regions can be compared
    // with guest rectangles.
    show(QSize(800, 600), QSize(800, 600));
    QRegion repainted;
    // Accumulates the region of every paint event the widget gets. It returns the base
    // eventFilter's result, so the paint still proceeds.
    struct PaintRecorder final : QObject {
        QRegion &region;
        explicit PaintRecorder(QRegion &region)
            : region(region)
        {
        }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent *>(event)->region();
            return QObject::eventFilter(watched, event);
        }
    } recorder(repainted);
    m_widget.installEventFilter(&recorder);
    const QColor red(200, 30, 60);
    const QColor green(20, 220, 90);
    m_server->send(StandInRfbServer::rawUpdate(QPoint(0, 0), filled(QSize(800, 600), red)));
    // The first full-screen update must be painted completely before the recorded region is reset.
    ASSERT_TRUE(waitUntil([&] { return repainted.contains(QRect(0, 0, 800, 600)); }));

    // Cleared so that only the repaint caused by the partial update is measured.
    repainted = QRegion();
    const QRect changed(100, 120, 50, 40);
    m_server->send(StandInRfbServer::rawUpdate(changed.topLeft(), filled(changed.size(), green)));
    ASSERT_TRUE(waitUntil([&] { return !repainted.isEmpty(); }));
    // The repainted region must equal the 50x40 rectangle at (100,120), with nothing around it.
    EXPECT_EQ(repainted, QRegion(changed)) << "exactly the changed pixels";

    // grab paints the whole widget anew, so these checks cover what a full paint shows, including
    // the rounded corners.
    const QImage painted = m_widget.grab().toImage();
    const QColor window = m_widget.palette().window().color();
    const struct {
        QPoint at;
        QColor colour;
    } pixels[] = {
        { changed.topLeft(), green }, { changed.bottomRight(), green }, { changed.topLeft() - QPoint(1, 0), red },
        { changed.bottomRight() + QPoint(1, 1), red },
        { QPoint(0, 300), red }, { QPoint(799, 300), red }, { QPoint(400, 0), red }, { QPoint(400, 599), red }, // edges are not clipped
        { QPoint(0, 0), window }, { QPoint(799, 0), window }, { QPoint(0, 599), window }, { QPoint(799, 599), window }, // corners are
        { QPoint(22, 22), red }, { QPoint(777, 577), red },
    };
    for (const auto &pixel : pixels)
        EXPECT_EQ(QColor(painted.pixel(pixel.at)), pixel.colour) << pixel.at.x() << "," << pixel.at.y();
}

/// The largest difference of one colour channel between two pictures of the same size.
int largestDifference(const QImage &first, const QImage &second)
{
    // Both pictures are brought to RGB32 so that each scan line can be read as an array of QRgb.
    // The second picture's rows are read with the first's width, so the sizes must match.
    const QImage a = first.convertToFormat(QImage::Format_RGB32);
    const QImage b = second.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    // Row by row through the pixels' memory: the window at a scale factor holds millions of them.
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        // The mask ignores alpha, and rows equal in colour are skipped without the per-pixel loop.
        if (std::equal(rowA, rowA + a.width(), rowB, [](QRgb p, QRgb q) { return ((p ^ q) & 0xFFFFFFu) == 0; }))
            continue;
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = rowA[x];
            const QRgb q = rowB[x];
            // The largest absolute per-channel difference, from 0 for identical colours to 255.
            largest = std::max({ largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
        }
    }
    return largest;
}

// Run once more by CTest with QT_SCALE_FACTOR set, so that the window has that many device pixels per pixel.
TEST_F(GuestDisplayWidgetTest, AGuestAtAnyScaleShowsAfterEachUpdateWhatAFullRepaintShows)
{
    const QSize guest(160, 120);
    // A 160x120 guest in a 160x120 widget. Fixed mode means no extension is announced, so resizing
    // the widget in the loop below causes no mode requests.
    show(guest, guest, true);
    const qreal factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
    // Makes sure the scale factor from the environment actually took effect on the window.
    ASSERT_EQ(m_widget.devicePixelRatioF(), factor) << "the window's device pixels per pixel";
    // Mirrors the server's framebuffer: every rectangle sent is also painted here, so the
    // connection's framebuffer equal to it means the whole update arrived.
    QImage expected(guest, QImage::Format_RGB32);
    const auto paint = [&](const QList<std::pair<QRect, QColor>> &rectangles) {
        QByteArray update = StandInRfbServer::updateHeader(quint16(rectangles.size()));
        for (const auto &[area, colour] : rectangles) {
            update += StandInRfbServer::rectangleHeader(area, 0) + StandInRfbServer::rawPixels(filled(area.size(), colour));
            QPainter(&expected).fillRect(area, colour);
        }
        m_server->send(update);
        // The widget's repaint is asked for as the framebuffer changes, and done here at once.
        const bool arrived = waitUntil([&] { return m_connection.framebuffer() == expected; });
        // Delivers the widget's pending UpdateRequest now, so the backing store holds the repaint
        // before difference reads it.
        QCoreApplication::sendPostedEvents(&m_widget, QEvent::UpdateRequest);
        return arrived;
    };
    // What the window shows (its backing store, in device pixels), beside what it shows when all of it is painted anew.
    const auto difference = [&] {
        QPaintDevice *store = m_widget.backingStore()->paintDevice();
        // A non-image backing store, or a size mismatch below, yields 256. That value is larger
        // than any channel difference, so the EXPECT_EQ against 0 fails.
        if (store->devType() != QInternal::Image)
            return 256;
        // The backing store is copied so that the grab that follows cannot change what is
        // compared.
        const QImage shown = static_cast<const QImage *>(store)->copy();
        const QImage repainted = m_widget.grab().toImage();
        return shown.size() == repainted.size() ? largestDifference(shown, repainted) : 256;
    };

    // The scale is min(width/160, height/120); for example 1000x700 gives min(6.25, 5.83), about
    // 5.8 with bars beside, and 900x1000 gives min(5.625, 8.3), about 5.6 with bars above and
    // below.
    const QSize sizes[] = {
        { 72, 54 }, { 136, 102 }, // shrunk
        { 160, 120 }, // 1:1, more device pixels than guest pixels under a scale factor
        { 272, 204 }, { 400, 300 }, { 528, 396 }, { 576, 432 }, { 640, 480 }, { 720, 540 }, // 1.7 to 4.5
        { 1000, 700 }, { 900, 1000 }, // 5.8 with bars beside, 5.6 with bars above and below
        { 1280, 960 }, { 1600, 1200 }, // 8 and 10
    };
    // A fixed seed makes the random rectangles the same on every run.
    QRandomGenerator random(58);
    for (const QSize size : sizes) {
        m_widget.resize(size);
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << ", scale " << m_widget.frameArea().width() / guest.width());
        ASSERT_TRUE(paint({ { QRect(QPoint(), guest), Qt::white } }));
        EXPECT_EQ(difference(), 0) << "a whole white screen";
        // Black and then white again: nothing of the black may stay around it.
        const QRect spot(70, 50, 12, 9);
        ASSERT_TRUE(paint({ { spot, Qt::black } }));
        EXPECT_EQ(difference(), 0) << "a black rectangle";
        ASSERT_TRUE(paint({ { spot, Qt::white } }));
        EXPECT_EQ(difference(), 0) << "white again";
        for (int batch = 0; batch < 3; ++batch) {
            QList<std::pair<QRect, QColor>> rectangles;
            for (int index = 0; index < 6; ++index) {
                // Extents range from 1 to 24 wide and 1 to 18 high.
                const QSize extent(1 + random.bounded(24), 1 + random.bounded(18));
                // bounded(n) returns 0 to n-1, so each rectangle stays inside the guest; for a
                // width of 24, x runs from 0 to 136 and the right edge reaches at most 160.
                const QPoint at(random.bounded(guest.width() - extent.width() + 1), random.bounded(guest.height() - extent.height() + 1));
                // The top byte is forced to 0xFF so that each colour is opaque.
                rectangles.append({ QRect(at, extent), QColor::fromRgb(random.generate() | 0xFF000000u) });
            }
            ASSERT_TRUE(paint(rectangles));
            EXPECT_EQ(difference(), 0) << "random batch " << batch;
        }
        // Rectangles on the guest's edges, where the picture meets the bars.
        ASSERT_TRUE(paint({ { QRect(0, 0, 5, 120), Qt::black }, { QRect(155, 0, 5, 4), Qt::red }, { QRect(40, 117, 30, 3), Qt::blue } }));
        EXPECT_EQ(difference(), 0) << "edges";
    }
}

TEST_F(GuestDisplayWidgetTest, KeysClicksAndTheWheelReachTheGuestAndHeldKeysAreReleasedOnFocusLoss)
{
    show(QSize(800, 600), QSize(800, 600));
    QTest::keyPress(&m_widget, Qt::Key_A);
    QTest::keyRelease(&m_widget, Qt::Key_A);
    QTest::keyClick(&m_widget, Qt::Key_Tab);
    // Four messages are expected: A down, A up, Tab down and Tab up.
    ASSERT_TRUE(waitUntil([&] { return inputMessages().size() == 4; }));
    QList<QByteArray> sent = inputMessages();
    EXPECT_EQ(sent.at(0), QByteArray("\xff\x00\x00\x01\x00\x00\x00\x61\x00\x00\x00\x1e", 12)) << "a down, scan code 0x1e";
    EXPECT_EQ(sent.at(1), QByteArray("\xff\x00\x00\x00\x00\x00\x00\x61\x00\x00\x00\x1e", 12));
    EXPECT_EQ(sent.at(2), QByteArray("\xff\x00\x00\x01\x00\x00\xff\x09\x00\x00\x00\x0f", 12)) << "Tab goes to the guest";
    // Tab went to the guest instead of moving the focus away.
    EXPECT_TRUE(m_widget.hasFocus());

    m_server->clearMessages();
    // mouseClick sends a press and a release; at 1:1 the widget point is also the guest point. The
    // wheel's angle delta of 120 is one notch up.
    QTest::mouseClick(&m_widget, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    QWheelEvent wheel(QPointF(10, 20), m_widget.mapToGlobal(QPointF(10, 20)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&m_widget, &wheel);
    ASSERT_TRUE(waitUntil([&] { return inputMessages().size() == 4; }));
    sent = inputMessages();
    EXPECT_EQ(sent.at(0), QByteArray("\x05\x01\x01\x90\x01\x2c", 6)) << "left button down at 400,300";
    EXPECT_EQ(sent.at(1), QByteArray("\x05\x00\x01\x90\x01\x2c", 6));
    EXPECT_EQ(sent.at(2), QByteArray("\x05\x08\x00\x0a\x00\x14", 6)) << "wheel up is button 4, pressed";
    EXPECT_EQ(sent.at(3), QByteArray("\x05\x00\x00\x0a\x00\x14", 6)) << "and released";

    // Alt held while the window loses the focus: the guest is told it went up.
    m_server->clearMessages();
    // Alt and the right button are held, then the focus is dropped. The third and fourth messages
    // are the releases, key first, then button.
    QTest::keyPress(&m_widget, Qt::Key_Alt);
    QTest::mousePress(&m_widget, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    m_widget.clearFocus();
    ASSERT_TRUE(waitUntil([&] { return inputMessages().size() == 4; }));
    sent = inputMessages();
    EXPECT_EQ(sent.at(2), QByteArray("\xff\x00\x00\x00\x00\x00\xff\xe9\x00\x00\x00\x38", 12)) << "Alt released";
    EXPECT_EQ(sent.at(3), QByteArray("\x05\x00\x00\x0a\x00\x0a", 6)) << "right button released";
}

TEST_F(GuestDisplayWidgetTest, HidingReleasesHeldKeys)
{
    show(QSize(800, 600), QSize(800, 600));
    // Control is held, then the widget is hidden; the second message must be its release.
    QTest::keyPress(&m_widget, Qt::Key_Control);
    m_widget.hide();
    ASSERT_TRUE(waitUntil([&] { return inputMessages().size() == 2; }));
    EXPECT_EQ(inputMessages().at(1), QByteArray("\xff\x00\x00\x00\x00\x00\xff\xe3\x00\x00\x00\x1d", 12));
}

TEST_F(GuestDisplayWidgetTest, AResizeAsksForAMatchingModeOnceItSettlesWithinTheLimits)
{
    show(QSize(800, 600), QSize(800, 600));
    // Only the set-desktop-size messages the widget sent.
    const auto requests = [&] { return m_server->messagesOfType(StandInRfbServer::setDesktopSize); };
    // The requested width is read from bytes 2 and 3 and the height from bytes 4 and 5, both
    // big-endian.
    const auto requestedSize = [](const QByteArray &message) {
        return QSize(qFromBigEndian<quint16>(message.constData() + 2), qFromBigEndian<quint16>(message.constData() + 4));
    };

    // A drag: each size held for less than the pause, unless a busy machine holds it longer; a request may only go
    // out once the pause has passed since the last size.
    QElapsedTimer sinceLastSize;
    m_widget.resize(1000, 700);
    // The timer restarts at each new size, so it measures the time since the last size of the
    // drag.
    sinceLastSize.start();
    QTest::qWait(100);
    m_widget.resize(1100, 800);
    sinceLastSize.start();
    QTest::qWait(100);
    EXPECT_TRUE(requests().isEmpty() || sinceLastSize.elapsed() >= GuestDisplayWidget::resizePause.count()) << "nothing while the user still drags";
    // The request that finally goes out carries the last size of the drag.
    ASSERT_TRUE(waitUntil([&] { return !requests().isEmpty() && requestedSize(requests().last()) == QSize(1100, 800); }));
    const qsizetype afterDrag = requests().size();

    // A 300x200 widget results in a request of 640x480.
    m_widget.resize(300, 200);
    ASSERT_TRUE(waitUntil([&] { return requests().size() == afterDrag + 1; }));
    EXPECT_EQ(requestedSize(requests().last()), QSize(640, 480));

    // The server refuses: the widget stops asking.
    m_server->send(StandInRfbServer::updateHeader(1) + StandInRfbServer::extendedDesktopSize(1, 3, QSize(800, 600)));
    // After this reply the connection no longer reports that it can resize the desktop.
    ASSERT_TRUE(waitUntil([&] { return !m_connection.canResizeDesktop(); }));
    m_widget.resize(1200, 900);
    // One full pause plus a margin passes; the request count must not grow.
    QTest::qWait(int(GuestDisplayWidget::resizePause.count()) + 100);
    EXPECT_EQ(requests().size(), afterDrag + 1);
}

} // namespace
