// SPDX-License-Identifier: MIT
#include "VMConsoleWindowManager.h"

#include "ConsoleWindow.h"
#include "VMHardwareProfile.h"
#include "VirtualMachineSession.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

VMConsoleWindowManager::VMConsoleWindowManager(QObject *parent)
    : QObject(parent)
{
}

// Clears the three callbacks before deleting each window. The QPointer guard inside them still
// holds this manager during this body, as it is cleared only by ~QObject, so a callback from a
// window being deleted would otherwise reach a half-destroyed manager.
VMConsoleWindowManager::~VMConsoleWindowManager()
{
    for (const QPointer<ConsoleWindow> &window : std::as_const(m_windows)) {
        if (window) {
            window->onClose = nullptr;
            window->onBecomeKey = nullptr;
            window->onSessionReplaced = nullptr;
            delete window.data();
        }
    }
}

// Reuses the VM's window when there is one, giving it the new session and content; otherwise
// makes, places and registers one. Either way the window is brought forward and the session is
// reported active.
void VMConsoleWindowManager::openConsole(VirtualMachineSession &session, QWidget *content)
{
    ConsoleWindow *window = this->window(session.id());
    if (window)
        window->setSession(session, content);
    else
        window = keep(new ConsoleWindow(session, content), session.bundle().metadata.hardwareProfile);
    present(*window);
    report(&session);
}

// Reports no session, as a VM without one has nothing for the active-session listener to follow.
void VMConsoleWindowManager::openSessionlessConsole(const VMBundle &bundle, QWidget *content)
{
    ConsoleWindow *window = this->window(bundle.id());
    if (window)
        window->setSessionlessContent(bundle, content);
    else
        window = keep(new ConsoleWindow(bundle, content), bundle.metadata.hardwareProfile);
    present(*window);
    report(nullptr);
}

// A saved geometry wins over initialContentRect, but either one is then moved clear of every
// visible console, since a restored window may sit on another.
ConsoleWindow *VMConsoleWindowManager::keep(ConsoleWindow *window, const VMHardwareProfile &profile)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Empty without a primary screen; sizing and placement then both use 1440 x 900 at the origin.
    const std::optional<QRectF> available = screen ? std::optional(QRectF(screen->availableGeometry())) : std::nullopt;
    if (!window->restoreSavedGeometry())
        window->setGeometry(initialContentRect(profile, available).toRect());
    // Every console starts at the same place; a new one must not hide another.
    QList<QRectF> occupied;
    for (const QPointer<ConsoleWindow> &open : std::as_const(m_windows)) {
        if (open && open->isVisible())
            occupied.append(QRectF(open->geometry()));
    }
    window->setGeometry(placedClearOf(QRectF(window->geometry()), occupied, available.value_or(QRectF(0, 0, 1440, 900))).toRect());
    // The window calls back only while this manager exists.
    const QPointer<VMConsoleWindowManager> self(this);
    window->onClose = [self](const QUuid &closed) {
        if (self)
            self->windowClosed(closed);
    };
    window->onBecomeKey = [self](VirtualMachineSession *active) {
        if (self)
            self->report(active);
    };
    // The ID is captured when the window is kept, matching the key it is stored under, so a later
    // replacement is checked against the ID reported last.
    window->onSessionReplaced = [self, id = window->sessionID()](VirtualMachineSession *replacement) {
        if (self)
            self->sessionReplaced(id, replacement);
    };
    // Keyed by the window's session ID, the same ID the lookups above use for a session or bundle.
    m_windows.insert(window->sessionID(), window);
    return window;
}

// Showing, raising and activating in this order brings a hidden or covered window to the front
// with focus.
void VMConsoleWindowManager::present(ConsoleWindow &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

// close() goes through the window's close event, so its own close handling runs.
void VMConsoleWindowManager::closeWindow(const QUuid &bundleID)
{
    if (ConsoleWindow *window = this->window(bundleID))
        window->close();
}

void VMConsoleWindowManager::closeWindowsUnless(const std::function<bool(const QUuid &)> &stays)
{
    // Iterates a copy of the keys: a close may end in windowClosed, which takes entries out of
    // m_windows.
    const QList<QUuid> ids = m_windows.keys();
    for (const QUuid &id : ids) {
        if (!stays(id))
            closeWindow(id);
    }
}

ConsoleWindow *VMConsoleWindowManager::window(const QUuid &bundleID) const
{
    // An unknown ID, or a window already deleted, gives null.
    return m_windows.value(bundleID).data();
}

// Forgets the window first, then reports the session of whichever remaining console is active, or
// none when no console has focus, so the closed one is never reported here.
void VMConsoleWindowManager::windowClosed(const QUuid &bundleID)
{
    const QPointer<ConsoleWindow> closed = m_windows.take(bundleID);
    if (closed)
        closed->deleteLater(); // not inside its own close event
    VirtualMachineSession *active = nullptr;
    for (const QPointer<ConsoleWindow> &window : std::as_const(m_windows)) {
        if (window && window->isActiveWindow()) {
            active = window->session();
            break;
        }
    }
    report(active);
}

// Only the window reported last passes its new session on; another window's session is reported
// when that window becomes active.
void VMConsoleWindowManager::sessionReplaced(const QUuid &bundleID, VirtualMachineSession *session)
{
    if (bundleID == m_reportedID)
        report(session);
}

void VMConsoleWindowManager::report(VirtualMachineSession *session)
{
    // Records the reported ID before the callback runs; a null QUuid stands for none.
    m_reportedID = session ? session->id() : QUuid();
    if (m_onActiveSessionChange)
        m_onActiveSessionChange(session);
}

// Example: a 1920 x 1080 display on a 1440 x 900 area gives width min(max(1574.4, 980), 1324.8) =
// 1324.8 and height min(max(977.6, 760), 828) = 828, placed at (57.6, 36).
QRectF VMConsoleWindowManager::initialContentRect(const VMHardwareProfile &profile, const std::optional<QRectF> &availableArea)
{
    const QRectF area = availableArea.value_or(QRectF(0, 0, 1440, 900));
    const double width = std::min(std::max(double(profile.displayWidth) * 0.82, 980.0), area.width() * 0.92);
    const double height = std::min(std::max(double(profile.displayHeight) * 0.82 + 92.0, 760.0), area.height() * 0.92);
    return QRectF(area.center().x() - width / 2, area.center().y() - height / 2, width, height);
}

QRectF VMConsoleWindowManager::placedClearOf(QRectF candidate, const QList<QRectF> &occupied, const QRectF &area)
{
    constexpr double step = 32.0;
    // A place counts as taken when some window's top-left corner is less than 16 px from it on
    // both axes.
    const auto taken = [&occupied](const QPointF &corner) {
        return std::any_of(occupied.begin(), occupied.end(), [&corner](const QRectF &other) {
            return std::abs(other.left() - corner.x()) < step / 2 && std::abs(other.top() - corner.y()) < step / 2;
        });
    };
    const auto shifted = [&candidate](qsizetype steps) { return candidate.translated(step * double(steps), step * double(steps)); };
    // Places 32 px apart along the diagonal: an open window blocks one of them at most, so n windows leave one of any n + 1.
    const qsizetype reach = occupied.size();
    // Tries 0, then +1 and -1 steps, +2 and -2, and so on; distance 0 is tested twice, to no
    // effect. With one window at the candidate's corner the answer is one step down and right,
    // when that fits in the area.
    for (qsizetype distance = 0; distance <= reach; ++distance) {
        for (const qsizetype steps : {distance, -distance}) {
            const QRectF place = shifted(steps);
            if (area.contains(place) && !taken(place.topLeft()))
                return place;
        }
    }
    // A window about as large as the screen has no free place within it: it goes down and right, past the edge.
    qsizetype steps = 0;
    // Here only corners are compared, not the area, and among the reach + 1 places from 0 to reach
    // one is free.
    while (steps < reach && taken(shifted(steps).topLeft()))
        ++steps;
    return shifted(steps);
}
