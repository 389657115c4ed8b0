// SPDX-License-Identifier: MIT
#pragma once

#include <QScrollArea>

/**
 * A scroll area that scrolls to the keyboard focus only when the user moves
 * it (Tab, Backtab), wherever the focus comes from: from a control inside
 * it, or from one outside, as Tab wrapping round from the window's last
 * control to its first one in here does. A control the keyboard reaches is
 * never left out of view, where Space would press it unseen. When the
 * focused control is disabled or hidden, say because the action it started
 * is running, the focus still passes on to the next control, but the
 * content stays where the user left it.
 */
class SteadyScrollArea final : public QScrollArea
{
    Q_OBJECT

public:
    explicit SteadyScrollArea(QWidget *parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// The focus is being handed on from a control that went away: the content stays.
    bool m_handingOn = false;
};
