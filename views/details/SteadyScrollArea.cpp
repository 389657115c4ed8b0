// SPDX-License-Identifier: MIT
#include "SteadyScrollArea.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>

#include <utility>

namespace {
/// Room left above or below a revealed control: its focus ring shows too.
constexpr int revealMargin = 12;
} // namespace

SteadyScrollArea::SteadyScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    // A focus that arrives from outside never passes through focusNextPrevChild() here: it is seen as it arrives, and
    // followed until Qt tells which control it left.
    QApplication::instance()->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &SteadyScrollArea::focusMoved);
    // A scroll by the user (wheel, bar, keys) says where they want to be.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_revealed = nullptr; });
    // Figures that arrive later (a size measured on a worker) change heights above the control: it is sought again once they are placed.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_revealed)
            QMetaObject::invokeMethod(this, &SteadyScrollArea::keepRevealed, Qt::QueuedConnection);
    });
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

void SteadyScrollArea::reveal(QWidget &item)
{
    // An item added to a shown layout shows once the event loop turns again: it is revealed then.
    if (!item.isVisible()) {
        QMetaObject::invokeMethod(
            &item,
            [shown = QPointer<QWidget>(&item)] {
                if (shown && shown->isVisible())
                    reveal(*shown);
            },
            Qt::QueuedConnection);
        return;
    }
    // A row made a moment ago, or a banner just shown, has no place yet: place everything first.
    if (QLayout *layout = item.window()->layout())
        layout->activate();
    for (QWidget *ancestor = item.parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(ancestor);
        if (!area)
            continue;
        area->ensureWidgetVisible(&item, 0, revealMargin);
        if (auto *steady = qobject_cast<SteadyScrollArea *>(area))
            steady->m_revealed = &item;
    }
}

void SteadyScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    keepRevealed();
}

void SteadyScrollArea::keepRevealed()
{
    const QWidget *focused = m_revealed ? m_revealed->window()->focusWidget() : nullptr;
    if (focused && (focused == m_revealed || m_revealed->isAncestorOf(focused)))
        ensureWidgetVisible(m_revealed, 0, revealMargin);
}

void SteadyScrollArea::focusMoved(QWidget *old, QWidget *now)
{
    if (m_revealed && now != m_revealed && !m_revealed->isAncestorOf(now))
        m_revealed = nullptr;
    const QPointer<QWidget> tabbedTo = std::exchange(m_tabbedTo, nullptr);
    if (!tabbedTo || now != tabbedTo)
        return;
    // A control that went away hands the focus on as Tab does; the user's place stays.
    if (old && (!old->isVisible() || !old->isEnabled()))
        return;
    ensureWidgetVisible(now);
}
