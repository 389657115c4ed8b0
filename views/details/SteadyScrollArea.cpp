// SPDX-License-Identifier: MIT
#include "SteadyScrollArea.h"

#include <QApplication>
#include <QFocusEvent>

#include <utility>

SteadyScrollArea::SteadyScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    // A focus that arrives from outside never passes through focusNextPrevChild() here: it is seen as it arrives, and
    // followed until Qt tells which control it left.
    QApplication::instance()->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &SteadyScrollArea::focusMoved);
}

SteadyScrollArea::~SteadyScrollArea()
{
    disconnect(m_focusWatch);
}

bool SteadyScrollArea::focusNextPrevChild(bool next)
{
    const QWidget *leaving = focusWidget();
    // The focused control going away hands the focus on; a scroll there would throw the user's place away.
    if (leaving && (!leaving->isEnabled() || !leaving->isVisible())) {
        m_handingOn = true;
        const bool moved = QWidget::focusNextPrevChild(next);
        m_handingOn = false;
        return moved;
    }
    return QScrollArea::focusNextPrevChild(next);
}

bool SteadyScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FocusIn || m_handingOn || !watched->isWidgetType() || !widget())
        return false;
    const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
    auto *focused = static_cast<QWidget *>(watched);
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && widget()->isAncestorOf(focused))
        m_tabbedTo = focused;
    return false;
}

void SteadyScrollArea::focusMoved(QWidget *old, QWidget *now)
{
    const QPointer<QWidget> tabbedTo = std::exchange(m_tabbedTo, nullptr);
    if (!tabbedTo || now != tabbedTo)
        return;
    // A control that went away hands the focus on as Tab does; the user's place stays.
    if (old && (!old->isVisible() || !old->isEnabled()))
        return;
    ensureWidgetVisible(now);
}
