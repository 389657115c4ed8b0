// SPDX-License-Identifier: MIT
#pragma once

#include "LabPanel.h"
#include "VMDetailsActions.h"

#include <QMap>

class QGridLayout;
class QPushButton;

/**
 * The Actions panel of the details pane: the heading and a grid of buttons
 * 150 to 220 px wide, as many to a row as fit. Shows the states it is given
 * and reports a press; each button is named "details.action.<key>". Tab
 * reaches the buttons before anything under the panel, in grid order.
 *
 * The keyboard stays in the grid, where the user pressed: when the focused
 * button goes off (Stop, while the VM stops), the panel holds the focus
 * and gives it to the first button, in grid order, that comes on (Start,
 * once the VM has stopped; Resume after a pause). It never leaves for a
 * control further down the pane, out of view, which the pane would scroll
 * to.
 */
class DetailsActionsPanel final : public LabPanel
{
    Q_OBJECT

public:
    explicit DetailsActionsPanel(QWidget *parent = nullptr);

    void setStates(const QList<VMDetailsActionState> &states);
    QPushButton *button(VMDetailsAction action) const { return m_buttons.value(action); }

Q_SIGNALS:
    void triggered(VMDetailsAction action);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPushButton *makeButton(VMDetailsAction action);
    /// Before `states` are shown: moves the keyboard off a focused button that they turn off, to the panel, and from the panel to
    /// the first button they turn on.
    void keepFocusIn(const QList<VMDetailsActionState> &states);
    void layOut();

    QGridLayout *m_grid;
    QMap<VMDetailsAction, QPushButton *> m_buttons;
    QList<QPushButton *> m_shown;
    int m_columns = 0;
};
