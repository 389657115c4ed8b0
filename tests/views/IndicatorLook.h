// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>

/// How a check box's box or a radio button's ring, left of its title, looks against the window.
struct IndicatorLook {
    /// The largest difference of lightness from the window, 0 to 1.
    double contrast = 0;
    /// Whether some pixel is drawn in the accent colour.
    bool accentSeen = false;

    static IndicatorLook of(QAbstractButton &button, const QColor &window, const QColor &accent)
    {
        const QImage image = button.grab().toImage();
        const int indicatorWidth = button.fontMetrics().height() + 2;
        IndicatorLook look;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < std::min(indicatorWidth, image.width()); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                look.contrast = std::max(look.contrast, double(std::abs(pixel.lightnessF() - window.lightnessF())));
                const int distance
                    = std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) + std::abs(pixel.blue() - accent.blue());
                look.accentSeen = look.accentSeen || distance < 40;
            }
        }
        return look;
    }
};
