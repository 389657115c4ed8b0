// SPDX-License-Identifier: MIT
#include "CheckBoxIndicator.h"

#include "LabPalette.h"
#include "TextStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

// Wraps a fresh instance of the application's current style, created by name, because the proxy
// takes ownership of its base style and must not be handed the application's own style object.
CheckBoxIndicator::CheckBoxIndicator()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void CheckBoxIndicator::apply(QCheckBox &box)
{
    // Owned by the application: a check box's style must outlive the check box.
    static CheckBoxIndicator *const shared = [] {
        // Runs on the first call only; every later call reuses the same instance, and parenting it
        // to the application deletes it when the application goes.
        auto *style = new CheckBoxIndicator;
        style->setParent(QCoreApplication::instance());
        return style;
    }();
    box.setStyle(shared);
}

void CheckBoxIndicator::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // Only the check box's box is drawn here; every other element, the label and focus frame
    // included, goes to the base style.
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QPalette &colours = option->palette;
    const bool enabled = option->state & State_Enabled;
    const bool checked = option->state & State_On;
    const bool partly = option->state & State_NoChange;
    // The focus look appears only when the option carries a keyboard focus change, not merely when
    // the box has focus.
    const bool focused = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    const QColor accent = LabPalette::accent(colours);
    // A disabled box draws its outline, fill and mark at 40% opacity.
    const auto faded = [enabled](const QColor &colour) { return enabled ? colour : LabPalette::withOpacity(colour, 0.4); };
    const QColor outline = faded(checked || partly || focused ? accent : TextStyle::color(TextTone::secondary, colours));

    // The box is 2 px smaller than the shorter side of the indicator rect, so the wider focused
    // pen stays inside it. For example, a 16×16 rect at the origin gives side 14, a box from 0.5
    // to 14.5, and a corner radius of 2.8.
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 2;
    const QRectF box(option->rect.center().x() - side / 2 + 0.5, option->rect.center().y() - side / 2 + 0.5, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(outline, focused ? 2 : 1.2));
    // An unchecked box is filled with the palette's Base colour. A checked or partly checked box
    // is filled with the accent.
    painter->setBrush(checked || partly ? faded(accent) : colours.color(QPalette::Base));
    painter->drawRoundedRect(box, side / 5, side / 5);
    if (checked || partly) {
        // White on the accent, as a chosen radio's dot stands out on it.
        painter->setPen(QPen(faded(Qt::white), std::max(1.5, side / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        QPainterPath mark;
        // A checked box gets a three-point tick placed at fractions of the side. A partly checked
        // box gets a level dash through the centre, 26% in from each edge.
        if (checked) {
            mark.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
            mark.lineTo(box.left() + side * 0.43, box.top() + side * 0.70);
            mark.lineTo(box.left() + side * 0.76, box.top() + side * 0.32);
        } else {
            mark.moveTo(box.left() + side * 0.26, box.center().y());
            mark.lineTo(box.right() - side * 0.26, box.center().y());
        }
        painter->drawPath(mark);
    }
    painter->restore();
}
