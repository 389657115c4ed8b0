// SPDX-License-Identifier: MIT
#include "RadioIndicator.h"

#include "LabPalette.h"
#include "TextStyle.h"

#include <QApplication>
#include <QPainter>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

// Wraps a fresh instance of the current style, made by name, because the proxy owns its base
// style.
RadioIndicator::RadioIndicator()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void RadioIndicator::apply(QRadioButton &button)
{
    // Owned by the application: a button's style must outlive the button.
    static RadioIndicator *const shared = [] {
        // Made on the first call only; later calls share it until the application deletes it.
        auto *style = new RadioIndicator;
        style->setParent(QCoreApplication::instance());
        return style;
    }();
    button.setStyle(shared);
}

void RadioIndicator::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // Only the radio mark is drawn here; every other element goes to the base style.
    if (element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QPalette &colours = option->palette;
    const bool enabled = option->state & State_Enabled;
    const bool chosen = option->state & State_On;
    // The focus look needs a keyboard focus change in the option, not merely focus.
    const bool focused = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    const QColor accent = LabPalette::accent(colours);
    QColor ring = chosen || focused ? accent : TextStyle::color(TextTone::secondary, colours);
    // A disabled ring, and below it the dot, are drawn at 40% opacity.
    if (!enabled)
        ring = LabPalette::withOpacity(ring, 0.4);

    // Two pixels less than the shorter side, centred: a 16×16 rect gives side 14.
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 2;
    const QRectF mark(option->rect.center().x() - side / 2 + 0.5, option->rect.center().y() - side / 2 + 0.5, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ring, focused ? 2 : 1.2));
    // The ring is filled with Base whether chosen or not. Unlike the check box, the accent shows
    // only in the ring and the dot.
    painter->setBrush(colours.color(QPalette::Base));
    painter->drawEllipse(mark);
    if (chosen) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(enabled ? accent : LabPalette::withOpacity(accent, 0.4));
        // The dot's radius is side / 4.5, so with side 14 it is about 3.1 px.
        painter->drawEllipse(mark.center(), side / 4.5, side / 4.5);
    }
    painter->restore();
}
