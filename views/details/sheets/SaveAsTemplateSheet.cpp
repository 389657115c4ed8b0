// SPDX-License-Identifier: MIT
#include "SaveAsTemplateSheet.h"

#include "Symbols.h"
#include "TextStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Stacks a headline over its field with 8 pixels between them; the caller adds the returned layout
// to the sheet's stack, which then owns it.
QVBoxLayout *section(const QString &heading, QWidget *field)
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(8);
    layout->addWidget(TextStyle::label(heading, TextRole::headline));
    layout->addWidget(field);
    return layout;
}

/// Blanks are spaces and tabs; a name of only those names nothing.
bool isBlank(const QString &text)
{
    // An empty text counts as blank, since all_of over an empty range is true. Tab is tested on
    // its own because it is a control character, not a space separator. For example, " \t " is
    // blank but " a" is not.
    return std::all_of(text.cbegin(), text.cend(),
        [](QChar character) { return character == QLatin1Char('\t') || character.category() == QChar::Separator_Space; });
}

/// The sheet is this wide; its height follows its content.
constexpr int sheetWidth = 440;
// Applied to all four margins, so the title's minimum width is 440 - 2 * 24 = 392.
constexpr int padding = 24;

} // namespace

SaveAsTemplateSheet::SaveAsTemplateSheet(const QString &vmName, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("saveAsTemplateSheet"));
    setWindowTitle(tr("Save as Template"));
    setWindowModality(Qt::WindowModal);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(20);
    stack->setSizeConstraint(QLayout::SetMinAndMaxSize);
    QLabel *title = TextStyle::label(tr("Save as Template"), TextRole::title2);
    title->setObjectName(QStringLiteral("template.title"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    // The layout sets the sheet's size from its content (SetMinAndMaxSize overrides a fixed width): the title's row
    // holds it at its width, so the title and the subtitle are not squeezed.
    title->setMinimumWidth(sheetWidth - 2 * padding);
    stack->addWidget(title);
    QLabel *subtitle = TextStyle::label(
        tr("Save ") + vmName + tr("'s hardware configuration as a reusable template for creating new VMs."), TextRole::callout, true);
    subtitle->setObjectName(QStringLiteral("template.subtitle"));
    stack->addWidget(subtitle);

    // The default name is the VM's name plus " Template", so Save starts enabled. The text is set
    // before the textChanged connection, so no signal fires yet.
    m_name = new QLineEdit(vmName + QStringLiteral(" Template"));
    m_name->setObjectName(QStringLiteral("template.name"));
    m_name->setPlaceholderText(tr("Template name"));
    // updateSaveButton reads m_save, which is created further down. The explicit call at the end
    // of the constructor syncs the button once it exists.
    connect(m_name, &QLineEdit::textChanged, this, &SaveAsTemplateSheet::updateSaveButton);
    stack->addLayout(section(tr("Template Name"), m_name));

    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("template.description"));
    m_description->setFixedHeight(60);
    // Tab moves focus on to the category box instead of typing a tab into the description.
    m_description->setTabChangesFocus(true);
    m_description->setFont(TextStyle::font(TextRole::body));
    stack->addLayout(section(tr("Description"), m_description));

    m_category = new QComboBox;
    m_category->setObjectName(QStringLiteral("template.category"));
    m_category->setAccessibleName(tr("Category"));
    for (const VMTemplateCategory category : allCases<VMTemplateCategory>())
        m_category->addItem(Symbols::icon(symbolName(category)), displayName(category), QVariant::fromValue(int(category)));
    // Preselects the custom category; if findData finds no match it returns -1 and no item is
    // selected.
    m_category->setCurrentIndex(m_category->findData(int(VMTemplateCategory::custom)));
    stack->addLayout(section(tr("Category"), m_category));

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("template.cancel"));
    // Keeps Return for the default Save button, even while focus is on Cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &SaveAsTemplateSheet::reject);
    m_save = new QPushButton(tr("Save Template"));
    m_save->setObjectName(QStringLiteral("template.save"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &SaveAsTemplateSheet::requestSave);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(m_save);
    stack->addLayout(buttons);
    updateSaveButton();
}

// Escape and the Cancel button both end here, so cancelled is emitted before the dialog closes.
void SaveAsTemplateSheet::reject()
{
    Q_EMIT cancelled();
    QDialog::reject();
}

void SaveAsTemplateSheet::updateSaveButton()
{
    m_save->setEnabled(!isBlank(m_name->text()));
}

void SaveAsTemplateSheet::requestSave()
{
    // Return reaches the default button even while it is disabled.
    if (!m_save->isEnabled())
        return;
    // The name is sent exactly as typed, with surrounding spaces kept. Listeners receive it while
    // the sheet is still open, before accept() closes it.
    Q_EMIT saveRequested(m_name->text(), m_description->toPlainText(), VMTemplateCategory(m_category->currentData().toInt()));
    accept();
}
