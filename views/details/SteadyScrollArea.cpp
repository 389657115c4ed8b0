// SPDX-License-Identifier: MIT
#include "SteadyScrollArea.h"

#include <QApplication>
#include <QFocusEvent>

SteadyScrollArea::SteadyScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    // A focus that arrives from outside never passes through focusNextPrevChild() here: it is seen as it arrives.
    QApplication::instance()->installEventFilter(this);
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
        ensureWidgetVisible(focused);
    return false;
}
