// SPDX-License-Identifier: MIT
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

/**
 * Sizes for windows and sheets that must fit the free area of their screen
 * (the screen without panels and docks), with the window manager's frame
 * around them, on screens down to 1280×720. A window opens at the size it
 * asks for where that fits, else as large as fits; what it holds scrolls,
 * and the buttons that finish or cancel it stay in view.
 *
 * @code
 * ScreenFit::resize(*this, QSize(900, 760));   // 900×688 on a 1280×720 screen
 * @endcode
 */
namespace ScreenFit {

/// A title bar's height: the least a frame adds above a window whose frame is not known yet.
inline constexpr int leastTitleBar = 32;

/**
 * The frame around `window`: its own once the window manager has framed it,
 * else that of the window it opens over, with at least leastTitleBar above.
 */
QMargins frame(const QWidget &window);

/// The free area of the screen `window` opens on: its own screen once shown, else that of the window it opens over.
QRect availableArea(const QWidget &window);

/// `wanted`, made no larger than what fits the free area of `window`'s screen with the frame around it.
QSize bounded(const QWidget &window, QSize wanted);

/// Resizes `window` to bounded(`wanted`).
void resize(QWidget &window, QSize wanted);

/// Sets the least size of `window` to bounded(`least`): a screen smaller than the least size still shows all of the window.
void setMinimumSize(QWidget &window, QSize least);

} // namespace ScreenFit
