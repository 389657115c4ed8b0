// SPDX-License-Identifier: MIT
#include "GuideDialog.h"

#include "ScreenFit.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// `page` is placed inside the scroll content, so it becomes a child of this dialog and is deleted
// with it.
GuideDialog::GuideDialog(QWidget *page, QSize size, QWidget *parent)
    : QDialog(parent)
{
    // Window-modal blocks only the parent window. The width is fixed before ScreenFit::resize is
    // given the requested size.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(size.width());
    ScreenFit::resize(*this, size);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    auto *scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar and a resizable widget, the page is held to the viewport's width and
    // scrolls only vertically.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *padding = new QVBoxLayout(content);
    padding->setContentsMargins(24, 24, 24, 24);
    padding->addWidget(page);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->setContentsMargins(24, 0, 24, 0);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("guide.close"));
    // Close has the reject role, so both Close and Escape end in reject().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
