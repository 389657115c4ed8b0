// SPDX-License-Identifier: MIT
#include "EndingInstanceDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Builds a word-wrapped label above a single Close button; Close rejects the dialog, which the
// header says ends the start. The text goes through setText() last, the same path main() uses to
// show why a wait gave up.
EndingInstanceDialog::EndingInstanceDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("libraryStillEnding"));
    setWindowTitle(QStringLiteral("Waiting for the Library"));
    m_text->setObjectName(QStringLiteral("libraryStillEnding.text"));
    // Plain text, so a reason shown here appears as written and is never read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(360);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("libraryStillEnding.close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    setText(text);
}

void EndingInstanceDialog::setText(const QString &text)
{
    m_text->setText(text);
}
