// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QScrollArea>

/**
 * A scroll area that scrolls to the keyboard focus only when the user moves
 * it (Tab, Backtab), wherever the focus comes from: from a control inside
 * it, or from one outside, as Tab wrapping round from the window's last
 * control to its first one in here does. A control the keyboard reaches is
 * never left out of view, where Space would press it unseen. When the
 * focused control, in here or outside, is disabled or hidden (say because
 * the action it started is running, or a banner's Dismiss took the banner
 * away), the focus still passes on to the next control, but the content
 * stays where the user left it.
 *
 * A panel that moves the focus itself, to what an action of it made or
 * back to the control that started it, calls reveal() with the item the
 * action changed: the item is scrolled into view, and kept there while the
 * focus stays in it and the user does not scroll, as a banner that comes with the action's news shortens
 * the area from below.
 */
class SteadyScrollArea final : public QScrollArea
{
    Q_OBJECT

public:
    explicit SteadyScrollArea(QWidget *parent = nullptr);
    ~SteadyScrollArea() override;

    /// Lays out what is pending and scrolls each scroll area that holds `item`, innermost first, until `item` shows whole; kept so while
    /// the focus is on `item` or in it.
    static void reveal(QWidget &item);

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    /// Scrolls to `now` when it was tabbed to, unless the focus left `old` because `old` went away.
    void focusMoved(QWidget *old, QWidget *now);
    /// Scrolls the item last revealed back into view while the focus is in it.
    void keepRevealed();

    /// The focus is being handed on from a control that went away: the content stays.
    bool m_handingOn = false;
    /// The control in here that the keyboard has just moved to, until the move is complete.
    QPointer<QWidget> m_tabbedTo;
    /// The item last revealed, kept in view until the focus leaves it or the user scrolls.
    QPointer<QWidget> m_revealed;
    /// Ended before the children go: each of them, as it goes, hands the focus on.
    QMetaObject::Connection m_focusWatch;
};
