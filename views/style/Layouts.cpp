// SPDX-License-Identifier: MIT
#include "Layouts.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QWidget>

namespace Layouts {

void clear(QLayout &layout)
{
    // Takes the first item until none is left. A widget is deleted at once; a nested layout is
    // emptied first, and deleting its item then deletes the layout itself.
    while (QLayoutItem *item = layout.takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *child = item->layout())
            clear(*child);
        delete item;
    }
}

void clearLater(QLayout &layout)
{
    while (QLayoutItem *item = layout.takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden and unparented, the widget leaves the view at once, while deleteLater lets a
            // signal it is still sending finish.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout *child = item->layout()) {
            clearLater(*child);
        }
        delete item;
    }
}

} // namespace Layouts

QHBoxLayout *Layouts::centred(QWidget &widget)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // Stretch 1000 against 1 on each side gives the widget nearly all the width up to its maximum.
    // What is left is split evenly between the two sides, which centres it.
    row->addWidget(&widget, 1000);
    row->addStretch(1);
    return row;
}
