// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

/**
 * A fixed-width, window-modal sheet, as tall as asked where the screen has room, that scrolls one guide page, padded 24 px,
 * with a Close button under it (Escape closes it too).
 */
class GuideDialog final : public QDialog
{
    Q_OBJECT

public:
    GuideDialog(QWidget *page, QSize size, QWidget *parent = nullptr);
};
