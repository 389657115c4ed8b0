// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>

#include <optional>

#include <sys/types.h>

struct _XDisplay;

/**
 * An X server of the test's own (Xvfb on a free display), where the
 * application shows real windows that the test finds and types into as a user
 * would: top-level windows are found by the process that made them
 * (_NET_WM_PID), keys are pressed through XTest. Without Xvfb, or where it
 * cannot start, unavailable() says why. Xlib stays in the source: its macros
 * (None, True, Bool) clash with GoogleTest's and Qt's names.
 */
class OwnXServer
{
public:
    /// An X window's identifier.
    using Window = unsigned long;

    OwnXServer();
    ~OwnXServer();
    OwnXServer(const OwnXServer &) = delete;
    OwnXServer &operator=(const OwnXServer &) = delete;

    const std::optional<QString> &unavailable() const { return m_unavailable; }
    /// The DISPLAY of the server.
    const QString &name() const { return m_name; }

    /// A top-level window that `process` shows now, whose title begins with `title` when given; none while it shows none.
    std::optional<Window> shownWindowOf(pid_t process, const QString &title = {}) const;
    /// Gives `window` the keyboard and presses Ctrl and the letter `key` together, as a user types a shortcut.
    void pressControlAnd(Window window, char key) const;

private:
    pid_t processOf(Window window) const;
    QString titleOf(Window window) const;

    QProcess m_server;
    QString m_name;
    _XDisplay *m_display = nullptr;
    std::optional<QString> m_unavailable;
};
