// SPDX-License-Identifier: MIT
#pragma once

#include <QProxyStyle>

class QCheckBox;

/**
 * The style of the application's check boxes: their box drawn in the
 * palette's own colours, an outline in the secondary text colour, and the
 * accent colour with a check in it once checked (a dash when partly). The
 * base style outlines the box in a shade of the window colour and fills it
 * with the base colour, which on a dark palette leaves an unchecked box all
 * but unseen. Every other element is the base style's, and the box is drawn
 * from the palette the check box has when it paints, as RadioIndicator draws
 * radio marks.
 *
 * @code
 * CheckBoxIndicator::apply(*box);
 * @endcode
 */
class CheckBoxIndicator final : public QProxyStyle
{
    Q_OBJECT

public:
    /// Gives `box` the one instance of this style, which lives as long as the application.
    static void apply(QCheckBox &box);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override;

private:
    CheckBoxIndicator();
};
