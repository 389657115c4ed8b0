// SPDX-License-Identifier: MIT
#include "GuestDisplayWidget.h"

#include "GuestDisplayConnection.h"
#include "GuestKeyMap.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

/// One notch of a common mouse wheel.
constexpr int wheelStep = 120;

// Turns Qt's pressed buttons into the connection's button bits. Other buttons are dropped, so left
// plus a side button gives just the left bit.
quint8 buttonMask(Qt::MouseButtons buttons)
{
    quint8 mask = 0;
    if (buttons & Qt::LeftButton)
        mask |= GuestDisplayConnection::left;
    if (buttons & Qt::MiddleButton)
        mask |= GuestDisplayConnection::middle;
    if (buttons & Qt::RightButton)
        mask |= GuestDisplayConnection::right;
    return mask;
}

} // namespace

GuestDisplayWidget::GuestDisplayWidget(GuestDisplayConnection &connection, QWidget *parent)
    : QWidget(parent)
    , m_connection(connection)
{
    // Strong focus and mouse tracking let keys and buttonless moves reach the guest. Input methods
    // are off so keys arrive as key events, not composed text.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Every pixel is painted here, so nothing behind the widget is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A resize restarts this single-shot timer, so a mode change is asked for only after the size
    // has held for resizePause.
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(resizePause);
    connect(&m_resizeTimer, &QTimer::timeout, this, &GuestDisplayWidget::askForMatchingMode);
    connect(&m_connection, &GuestDisplayConnection::framebufferResized, this, [this] { update(); });
    connect(&m_connection, &GuestDisplayConnection::framebufferUpdated, this, &GuestDisplayWidget::updateGuestArea);
    connect(&m_connection, &GuestDisplayConnection::cursorChanged, this, &GuestDisplayWidget::showGuestCursor);
    // When the server starts offering desktop resizing, the timer is started so the guest is
    // matched to the current size after the same pause.
    connect(&m_connection, &GuestDisplayConnection::desktopResizeAvailabilityChanged, this, [this](bool available) {
        if (available)
            m_resizeTimer.start();
    });
    connect(&m_connection, &GuestDisplayConnection::statusChanged, this, [this](GuestDisplayConnection::Status status) {
        // A closed connection forgets held keys and buttons without sending releases, and drops
        // any guest cursor shape.
        if (status == GuestDisplayConnection::Status::closed) {
            m_heldKeys.clear();
            m_buttons = 0;
            unsetCursor();
        }
        update();
    });
}

GuestDisplayWidget::~GuestDisplayWidget() = default;

// Scales the framebuffer to fit the widget, keeping its aspect ratio, and centres it. For example,
// 1920×1080 in a 1000×700 widget becomes 1000×562.5 at (0, 68), since floor(68.75) is 68. With no
// frame or a zero-sized widget the rectangle is empty.
QRectF GuestDisplayWidget::frameArea() const
{
    const QImage &frame = m_connection.framebuffer();
    if (frame.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF fitted = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // On whole pixels, so that a screen shown 1:1 is copied pixel for pixel.
    return QRectF(QPointF(std::floor((width() - fitted.width()) / 2), std::floor((height() - fitted.height()) / 2)), fitted);
}

// Undoes the offset and the scale, then clamps. A point on the black bars lands on the nearest
// edge pixel, and with no frame the result is (0, 0).
QPoint GuestDisplayWidget::guestPosition(QPointF widgetPosition) const
{
    const QRectF area = frameArea();
    const QImage &frame = m_connection.framebuffer();
    if (area.isEmpty())
        return {};
    const qreal x = (widgetPosition.x() - area.x()) * frame.width() / area.width();
    const qreal y = (widgetPosition.y() - area.y()) * frame.height() / area.height();
    return QPoint(std::clamp(int(x), 0, frame.width() - 1), std::clamp(int(y), 0, frame.height() - 1));
}

QSize GuestDisplayWidget::sizeHint() const
{
    return QSize(1024, 768);
}

void GuestDisplayWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRegion damaged = event->region();
    QRegion bars = damaged;
    const QImage &frame = m_connection.framebuffer();
    const QRectF area = frameArea();
    // At 1:1, only the damaged parts of the frame are copied. Scaled, the bars are filled first
    // and the whole smoothed frame is drawn afterwards, limited by the paint event's clip.
    if (!area.isEmpty()) {
        const QPoint origin = area.topLeft().toPoint();
        if (area.size() == QSizeF(frame.size())) {
            // Shown 1:1: each damaged rectangle is copied as it is, with no scaling and no clip path.
            const QRect shown(origin, frame.size());
            for (const QRect &rect : damaged &shown)
                painter.drawImage(rect.topLeft(), frame, rect.translated(-origin));
            bars -= shown;
        } else {
            // Scaled ones are filtered, which costs more but keeps text legible; the partly covered edge pixels blend into the bars.
            bars -= QRect(origin, QSize(int(area.width()), int(area.height())));
        }
    }
    for (const QRect &rect : bars)
        painter.fillRect(rect, Qt::black);
    if (!area.isEmpty() && area.size() != QSizeF(frame.size())) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(area, frame);
    }
    // Corners are painted last, so they cover whatever frame or bar was painted beneath them.
    paintCorners(painter, damaged);
}

// For each corner square the damage touches, paints the window colour over the part of the square
// that lies outside the arc of radius cornerRadius.
void GuestDisplayWidget::paintCorners(QPainter &painter, const QRegion &damaged) const
{
    // Only the corners are rounded: the window's background is laid over what lies outside the rounded edge.
    const int side = int(std::ceil(cornerRadius));
    const QRectF whole(rect());
    const QRectF circle(0, 0, 2 * cornerRadius, 2 * cornerRadius);
    const std::array<std::pair<QRect, QPointF>, 4> corners {{
        {QRect(0, 0, side, side), whole.topLeft()},
        {QRect(width() - side, 0, side, side), QPointF(whole.right() - circle.width(), whole.top())},
        {QRect(0, height() - side, side, side), QPointF(whole.left(), whole.bottom() - circle.height())},
        {QRect(width() - side, height() - side, side, side), whole.bottomRight() - QPointF(circle.width(), circle.height())},
    }};
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto &[square, circleCorner] : corners) {
        if (!damaged.intersects(square))
            continue;
        QPainterPath outside;
        // With odd-even filling, the square and the circle cancel where they overlap, leaving the
        // sliver outside the arc plus the circle's part beyond the square.
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(square));
        outside.addEllipse(circle.translated(circleCorner));
        painter.save();
        // The clip drops the circle's part beyond the square, so only the sliver is filled.
        painter.setClipRect(square, Qt::IntersectClip);
        painter.fillPath(outside, palette().window());
        painter.restore();
    }
}

// Every resize restarts the pause, so dragging a window edge asks the guest for one mode at the
// end, not one per step.
void GuestDisplayWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_resizeTimer.start();
}

void GuestDisplayWidget::keyPressEvent(QKeyEvent *event)
{
    const quint32 scanCode = GuestKeyMap::scanCode(*event);
    const quint32 keysym = GuestKeyMap::keysym(*event);
    // Keys with neither a scan code nor a keysym are left to Qt. Otherwise the press is remembered
    // by scan code, so the release and releaseEverything send the same keysym.
    if (scanCode == 0 && keysym == 0) {
        event->ignore();
        return;
    }
    m_heldKeys.insert(scanCode, keysym);
    m_connection.sendKey(keysym, scanCode, true);
    event->accept();
}

void GuestDisplayWidget::keyReleaseEvent(QKeyEvent *event)
{
    // A held key repeats as press after press; the guest keeps its own repeat from them.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const quint32 scanCode = GuestKeyMap::scanCode(*event);
    const auto held = m_heldKeys.constFind(scanCode);
    // The release uses the keysym stored at the press, whatever the release event itself would map
    // to, so the guest sees the same key go up that went down.
    const quint32 keysym = held != m_heldKeys.cend() ? held.value() : GuestKeyMap::keysym(*event);
    m_heldKeys.remove(scanCode);
    if (scanCode != 0 || keysym != 0)
        m_connection.sendKey(keysym, scanCode, false);
    event->accept();
}

void GuestDisplayWidget::mousePressEvent(QMouseEvent *event)
{
    // A click takes the keyboard focus, so the keys that follow go to the guest.
    setFocus(Qt::MouseFocusReason);
    sendButtons(event->position(), event->buttons());
}

void GuestDisplayWidget::mouseReleaseEvent(QMouseEvent *event)
{
    sendButtons(event->position(), event->buttons());
}

void GuestDisplayWidget::mouseMoveEvent(QMouseEvent *event)
{
    sendButtons(event->position(), event->buttons());
}

// Deltas add up until a full notch of 120. Three events of 40 send one step on the third, and a
// remainder carries over. Positive vertical is wheel up and positive horizontal is wheel left.
void GuestDisplayWidget::wheelEvent(QWheelEvent *event)
{
    m_lastPosition = guestPosition(event->position());
    m_wheelRemainder += event->angleDelta();
    const int vertical = m_wheelRemainder.y() / wheelStep;
    const int horizontal = m_wheelRemainder.x() / wheelStep;
    m_wheelRemainder -= QPoint(horizontal * wheelStep, vertical * wheelStep);
    if (vertical != 0)
        clickWheel(vertical > 0 ? GuestDisplayConnection::wheelUp : GuestDisplayConnection::wheelDown, std::abs(vertical));
    if (horizontal != 0)
        clickWheel(horizontal > 0 ? GuestDisplayConnection::wheelLeft : GuestDisplayConnection::wheelRight, std::abs(horizontal));
    event->accept();
}

// Held keys and buttons are released in the guest, because their real releases will arrive at
// another widget.
void GuestDisplayWidget::focusOutEvent(QFocusEvent *event)
{
    releaseEverything();
    QWidget::focusOutEvent(event);
}

void GuestDisplayWidget::hideEvent(QHideEvent *event)
{
    releaseEverything();
    QWidget::hideEvent(event);
}

// Returning false keeps Tab and Backtab from moving the focus, so they reach keyPressEvent and the
// guest.
bool GuestDisplayWidget::focusNextPrevChild(bool)
{
    return false;
}

// Every mouse event sends the position with the full button state. m_buttons keeps that state for
// wheel clicks and releaseEverything.
void GuestDisplayWidget::sendButtons(QPointF widgetPosition, Qt::MouseButtons buttons)
{
    m_lastPosition = guestPosition(widgetPosition);
    m_buttons = buttonMask(buttons);
    m_connection.sendPointer(m_lastPosition, m_buttons);
}

// Each step presses and releases the wheel button on top of the buttons already held, so 3 steps
// send 6 pointer messages.
void GuestDisplayWidget::clickWheel(quint8 button, int steps)
{
    for (int step = 0; step < steps; ++step) {
        m_connection.sendPointer(m_lastPosition, m_buttons | button);
        m_connection.sendPointer(m_lastPosition, m_buttons);
    }
}

void GuestDisplayWidget::releaseEverything()
{
    for (auto held = m_heldKeys.cbegin(); held != m_heldKeys.cend(); ++held)
        m_connection.sendKey(held.value(), held.key(), false);
    m_heldKeys.clear();
    // An all-up pointer message is sent only when some button was held.
    if (m_buttons != 0) {
        m_buttons = 0;
        m_connection.sendPointer(m_lastPosition, 0);
    }
}

void GuestDisplayWidget::askForMatchingMode()
{
    if (!m_connection.canResizeDesktop() || width() <= 0 || height() <= 0)
        return;
    // Asks for the widget's size in device pixels, clamped to the connection's limits. For
    // example, 800×600 at ratio 2 asks for 1600×1200. No request is sent when the framebuffer
    // already has that size.
    const QSize wanted = (QSizeF(size()) * devicePixelRatioF())
                             .toSize()
                             .expandedTo(GuestDisplayConnection::minimumDesktopSize)
                             .boundedTo(GuestDisplayConnection::maximumDesktopSize);
    if (wanted != m_connection.framebuffer().size())
        m_connection.requestDesktopSize(wanted);
}

// At 1:1 the changed rectangle is only shifted by the frame's offset. With no frame or image, the
// whole widget is repainted.
void GuestDisplayWidget::updateGuestArea(QRect area)
{
    const QRectF frame = frameArea();
    const QImage &image = m_connection.framebuffer();
    if (frame.isEmpty() || image.isNull()) {
        update();
        return;
    }
    if (frame.size() == QSizeF(image.size())) {
        update(area.translated(frame.topLeft().toPoint()));
        return;
    }
    const qreal scaleY = frame.height() / image.height();
    // Filtering blends each guest pixel into the window up to half a guest pixel beyond its own square, plus the
    // device pixel that rounding may add: all of that shows the change. Along a row, the filter's position is
    // stepped from where the painting of the row begins, with a rounding error that grows on the way, so the rows
    // are repainted whole: each pixel then comes out as a full repaint paints it.
    const qreal reach = scaleY / 2 + 1;
    // For example, at scale 0.5 a change in guest rows 100 to 109 gives a reach of 1.25. The
    // repaint then covers widget rows from frame.y() + 48.75 to frame.y() + 56.25, widened outward
    // to whole pixels.
    const QRect rows = QRectF(0, frame.y() + area.y() * scaleY - reach, width(), area.height() * scaleY + 2 * reach).toAlignedRect();
    update(rows.intersected(rect()));
}

void GuestDisplayWidget::showGuestCursor(const QImage &shape, QPoint hotSpot)
{
    // A null shape means the guest shows no pointer, so the local cursor is blanked over the
    // display.
    if (shape.isNull())
        setCursor(Qt::BlankCursor);
    else
        setCursor(QCursor(QPixmap::fromImage(shape), hotSpot.x(), hotSpot.y()));
}
