// SPDX-License-Identifier: MIT
#include "DetailsActionsPanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Bounds on a button's width: each grid column is as wide as the widest counted title, kept within
// these.
constexpr int minimumCell = 150;
constexpr int maximumCell = 220;
// Gap between cells, used both by the grid and by the column count in layOut.
constexpr int spacing = 12;
// Inner padding inside the shadow margins; layOut subtracts the same amount from the width.
constexpr int padding = 20;

} // namespace

// The grid is made without a parent and is adopted by the column layout when it is added below.
DetailsActionsPanel::DetailsActionsPanel(QWidget *parent)
    : LabPanel(22, parent)
    , m_grid(new QGridLayout)
{
    setObjectName(QStringLiteral("details.actions"));
    auto *column = new QVBoxLayout(this);
    // The shadow margins are added here and taken off again in layOut, so both agree on the usable
    // width.
    column->setContentsMargins(LabPanel::shadowMargins() + QMargins(padding, padding, padding, padding));
    column->setSpacing(14);
    auto *heading = new QLabel(QStringLiteral("Actions"));
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    m_grid->setSpacing(spacing);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addLayout(m_grid);
    // Made now, before the panels under the grid: Tab follows the order widgets were made in, and the actions come first.
    for (int index = 0; index <= int(VMDetailsAction::deleteVM); ++index)
        makeButton(VMDetailsAction(index))->hide();
}

// Each button is registered under its action in m_buttons; keepFocusIn and layOut look actions up
// from it in reverse, and every click emits triggered with that action.
QPushButton *DetailsActionsPanel::makeButton(VMDetailsAction action)
{
    auto *button = new QPushButton(this);
    button->setObjectName(QStringLiteral("details.action.") + VMDetailsActions::key(action));
    button->setMinimumWidth(minimumCell);
    button->setMaximumWidth(maximumCell);
    button->setMinimumHeight(34);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this, [this, action] { Q_EMIT triggered(action); });
    m_buttons.insert(action, button);
    return button;
}

void DetailsActionsPanel::keepFocusIn(const QList<VMDetailsActionState> &states)
{
    // Only a shown button can hold the focus that needs to be kept in the grid.
    const auto focused = std::find_if(m_shown.cbegin(), m_shown.cend(), [](const QPushButton *button) { return button->hasFocus(); });
    if (focused != m_shown.cend()) {
        const VMDetailsAction action = m_buttons.key(*focused);
        const auto same
            = std::find_if(states.cbegin(), states.cend(), [action](const VMDetailsActionState &state) { return state.action == action; });
        // The focused button stays in the new states and stays on: the focus is already where it
        // should be.
        if (same != states.cend() && same->enabled)
            return;
    } else if (!hasFocus()) {
        return;
    }
    // The first button that comes on now, in grid order: Start once a stop has ended, Resume after a pause.
    for (const VMDetailsActionState &state : states) {
        QPushButton *button = m_buttons.value(state.action);
        // wasOn means the button is shown and on before these states; only a button that comes on
        // now takes the focus, so Start, already on, does not steal it from a Stop that goes off.
        const bool wasOn = button && m_shown.contains(button) && button->isEnabled();
        if (button && state.enabled && !wasOn) {
            // Enabled and shown before setFocus, since Qt gives the focus only to an enabled
            // widget and holds it back from a hidden one.
            button->setEnabled(true);
            button->show();
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // No button comes on yet: the panel itself keeps the focus, so a later call takes the branch
    // above and hands it to the first button that does.
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void DetailsActionsPanel::setStates(const QList<VMDetailsActionState> &states)
{
    // Runs before any button changes, so it still sees the old shown list and enabled states.
    keepFocusIn(states);
    QList<QPushButton *> shown;
    for (const VMDetailsActionState &state : states) {
        QPushButton *button = m_buttons.value(state.action);
        // An action without a button yet gets one here, after the constructor's buttons in Tab
        // order.
        if (!button)
            button = makeButton(state.action);
        button->setText(state.title);
        button->setToolTip(state.help);
        button->setEnabled(state.enabled);
        shown << button;
    }
    // Every known button not in states is hidden, so the grid shows exactly the given states.
    for (QPushButton *button : std::as_const(m_buttons))
        button->setVisible(shown.contains(button));
    // Tab order and layout are redone only when the shown list changes; resetting m_columns forces
    // layOut to rebuild the grid even if the column count stays the same.
    if (shown != m_shown) {
        // Tab goes through the grid as it reads: row by row.
        for (qsizetype index = 1; index < shown.size(); ++index)
            QWidget::setTabOrder(shown.at(index - 1), shown.at(index));
        m_shown = shown;
        m_columns = 0;
        layOut();
    }
}

void DetailsActionsPanel::resizeEvent(QResizeEvent *event)
{
    LabPanel::resizeEvent(event);
    layOut();
}

void DetailsActionsPanel::layOut()
{
    // The width inside the shadow margins and the padding, the same amount the constructor's
    // margins take.
    const int available = width() - LabPanel::shadowMargins().left() - LabPanel::shadowMargins().right() - 2 * padding;
    // The saved state's pair comes and goes after the others: its titles do not set the columns, so no other button moves.
    int widest = minimumCell;
    for (QPushButton *button : std::as_const(m_shown)) {
        const VMDetailsAction action = m_buttons.key(button);
        if (action != VMDetailsAction::resumeSavedState && action != VMDetailsAction::discardSavedState)
            widest = std::max(widest, std::min(maximumCell, button->sizeHint().width()));
    }
    // n cells take n times widest plus n−1 gaps, so n fits while n ≤ (available + spacing) /
    // (widest + spacing); for 500 px and 150 px cells, 512 / 162 gives 3 columns, 474 px wide. A
    // narrow panel still gets one column.
    const int columns = std::max(1, (available + spacing) / (widest + spacing));
    // The same column count leaves the grid as it is, so a resize does not move any button.
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Every button, hidden ones too, is taken out before the shown ones are put back row by row:
    // with 3 columns the fifth button, index 4, goes to row 1, column 1.
    for (QPushButton *button : std::as_const(m_buttons))
        m_grid->removeWidget(button);
    for (int index = 0; index < m_shown.size(); ++index)
        m_grid->addWidget(m_shown.at(index), index / columns, index % columns);
}
