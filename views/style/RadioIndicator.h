// SPDX-License-Identifier: MIT
#pragma once

#include <QProxyStyle>

class QRadioButton;

/**
 * The style of the application's radio buttons: their mark drawn in the
 * palette's own colours, a ring in the secondary text colour, and the accent
 * colour with a dot in it once chosen. The base style draws the mark in shades
 * of the window colour, which all but vanish on a dark palette. Every other
 * element is the base style's. The mark is drawn from the palette the button
 * has when it paints, so it follows every change of palette.
 *
 * @code
 * RadioIndicator::apply(*radio);
 * @endcode
 */
class RadioIndicator final : public QProxyStyle
{
    Q_OBJECT

public:
    /// Gives `button` the one instance of this style, which lives as long as the application.
    static void apply(QRadioButton &button);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override;

private:
    RadioIndicator();
};
