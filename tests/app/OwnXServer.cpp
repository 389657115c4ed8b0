// SPDX-License-Identifier: MIT
#include "OwnXServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

OwnXServer::OwnXServer()
{
    // Separate channels keep Xvfb's error output out of the pipe that readLine reads, so the first
    // line read holds only the display number.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1: the server picks a free display and says its number on standard output once it accepts clients.
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1280x720x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // Blocks with no time limit until a whole line is buffered; the loop ends early only when
    // waitForReadyRead fails, for example when Xvfb cannot start or exits, and then readLine
    // returns nothing.
    while (!m_server.canReadLine() && m_server.waitForReadyRead(-1)) {
    }
    const QByteArray number = m_server.readLine().trimmed();
    // An empty line means no display number came; m_display stays null and m_unavailable says why.
    if (number.isEmpty()) {
        m_unavailable = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        return;
    }
    // For example, the line "0" gives ":0", the form XOpenDisplay and DISPLAY take.
    m_name = QStringLiteral(":") + QString::fromLatin1(number);
    m_display = XOpenDisplay(m_name.toLatin1().constData());
    if (!m_display)
        m_unavailable = QStringLiteral("the test's X server could not be reached");
}

OwnXServer::~OwnXServer()
{
    if (m_display)
        XCloseDisplay(m_display);
    // The display is closed before the server is stopped, and waitForFinished(-1) blocks until
    // Xvfb has exited.
    m_server.terminate();
    m_server.waitForFinished(-1);
}

std::optional<OwnXServer::Window> OwnXServer::shownWindowOf(pid_t process, const QString &title) const
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    // Only the root window's direct children are examined, so only top-level windows can be found;
    // a failed query finds nothing.
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    // The loop stops at the first child that matches, in the order XQueryTree returned them.
    for (unsigned int index = 0; index < count && !found; ++index) {
        XWindowAttributes attributes;
        // A window counts only when it is viewable, carries `process` in _NET_WM_PID and has a
        // title beginning with `title`; an empty `title` matches every title.
        if (XGetWindowAttributes(m_display, children[index], &attributes) && attributes.map_state == IsViewable
            && processOf(children[index]) == process && titleOf(children[index]).startsWith(title))
            found = children[index];
    }
    if (children)
        XFree(children);
    return found;
}

void OwnXServer::pressControlAnd(Window window, char key) const
{
    // Focus goes to `window` first, so the faked keys below reach it rather than whatever had the
    // keyboard.
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    // The letter is turned into a one-character keysym name, e.g. 'q' gives "q" and so XK_q.
    const KeyCode pressed = XKeysymToKeycode(m_display, XStringToKeysym(std::string(1, key).c_str()));
    // Ctrl goes down before the letter and comes up after it, so the letter is seen with Ctrl
    // held.
    XTestFakeKeyEvent(m_display, control, True, CurrentTime);
    XTestFakeKeyEvent(m_display, pressed, True, CurrentTime);
    XTestFakeKeyEvent(m_display, pressed, False, CurrentTime);
    XTestFakeKeyEvent(m_display, control, False, CurrentTime);
    // XSync sends the queued requests and waits until the server has handled them, so the keys are
    // delivered when this returns.
    XSync(m_display, False);
}

pid_t OwnXServer::processOf(Window window) const
{
    // With only_if_exists set, a server where no client made the atom returns None, and no window
    // is looked at.
    const Atom property = XInternAtom(m_display, "_NET_WM_PID", True);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    pid_t process = 0;
    // One 32-bit CARDINAL is read; Xlib hands format-32 data back as an array of long, hence the
    // unsigned long read.
    if (property != None
        && XGetWindowProperty(m_display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success && data
        && items == 1 && format == 32)
        process = pid_t(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    // 0 when the property is missing or has another type, format or length.
    return process;
}

QString OwnXServer::titleOf(Window window) const
{
    char *name = nullptr;
    QString title;
    // The title is WM_NAME read as UTF-8; a window without one gives an empty title.
    if (XFetchName(m_display, window, &name) && name)
        title = QString::fromUtf8(name);
    if (name)
        XFree(name);
    return title;
}
