// SPDX-License-Identifier: MIT
#include "ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ScreenFit {

namespace {

    /// The window `window` opens over, if any.
    const QWidget *opener(const QWidget &window)
    {
        const QWidget *parent = window.parentWidget();
        return parent ? parent->window() : nullptr;
    }

    /// The frame the window manager has put around `window`, while it is shown.
    QMargins measuredFrame(const QWidget &window)
    {
        if (!window.isVisible())
            return {};
        const QRect outer = window.frameGeometry();
        const QRect inner = window.geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(), outer.bottom() - inner.bottom()};
    }

} // namespace

QMargins frame(const QWidget &window)
{
    QMargins measured = measuredFrame(window);
    if (measured.isNull()) {
        if (const QWidget *over = opener(window))
            measured = measuredFrame(*over);
    }
    // A window manager that has not told its frame yet still adds a title bar.
    measured.setTop(std::max(measured.top(), leastTitleBar));
    return measured;
}

QRect availableArea(const QWidget &window)
{
    const QScreen *screen = window.isVisible() ? window.screen() : nullptr;
    if (!screen) {
        const QWidget *over = opener(window);
        screen = over ? over->screen() : window.screen();
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize bounded(const QWidget &window, QSize wanted)
{
    const QRect available = availableArea(window);
    if (available.isEmpty())
        return wanted;
    const QSize inside = available.marginsRemoved(frame(window)).size();
    return wanted.boundedTo(inside.expandedTo(QSize(1, 1)));
}

void resize(QWidget &window, QSize wanted)
{
    window.resize(bounded(window, wanted));
}

void setMinimumSize(QWidget &window, QSize least)
{
    window.setMinimumSize(bounded(window, least));
}

} // namespace ScreenFit
