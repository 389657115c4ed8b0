// SPDX-License-Identifier: MIT
#include "VMExportSheet.h"

#include "CheckBoxIndicator.h"
#include "OptionCard.h"
#include "ScreenFit.h"
#include "TextStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Builds one "Include" checkbox with the shared indicator style; `name` becomes its object name,
// the one the header lists for finding it.
QCheckBox *includeBox(const QString &title, const char *name, bool checked)
{
    auto *box = new QCheckBox(title);
    box->setObjectName(QLatin1String(name));
    CheckBoxIndicator::apply(*box);
    box->setChecked(checked);
    return box;
}

// The heading label is the column's first item, and the constructor reads it back with itemAt(0)
// to retitle it, so nothing may be inserted before it.
QVBoxLayout *section(const QString &heading, int spacing)
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    layout->addWidget(TextStyle::label(heading, TextRole::headline));
    return layout;
}

/// The name field names what the export makes: an archive, or a bundle copy.
QString nameHeading(VMExportFormat format)
{
    return format == VMExportFormat::vmBundle ? QObject::tr("Bundle Name") : QObject::tr("Archive Name");
}

} // namespace

VMExportSheet::VMExportSheet(const QString &vmName, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("exportSheet"));
    setWindowTitle(tr("Export"));
    setWindowModality(Qt::WindowModal);
    // As tall as the texts need at this width, wrapped in the desktop's font, and never less than this.
    setFixedWidth(480);
    setMinimumHeight(520);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    QLabel *title = TextStyle::label(tr("Export ") + vmName, TextRole::title2);
    title->setObjectName(QStringLiteral("export.title"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    stack->addWidget(title);

    QVBoxLayout *formats = section(tr("Export Format"), 12);
    auto *formatGroup = new QButtonGroup(this);
    // The button group lets only one card be checked at a time. The card that loses its check
    // sends toggled(false), which is ignored, so only the newly checked card writes m_format. For
    // example, picking the bundle card sets m_format to vmBundle and the name heading to "Bundle
    // Name".
    for (const VMExportFormat format : allCases<VMExportFormat>()) {
        auto *card = new OptionCard(label(format), description(format));
        card->setObjectName(QStringLiteral("export.format.") + toRaw(format));
        // The card is checked before its handler is connected, so this first check reaches no
        // handler while m_nameHeading is still null.
        card->setChecked(format == m_format);
        connect(card, &OptionCard::toggled, this, [this, format](bool checked) {
            if (!checked)
                return;
            m_format = format;
            m_nameHeading->setText(nameHeading(format));
        });
        formatGroup->addButton(card);
        formats->addWidget(card);
    }
    m_formats = formatGroup;
    stack->addLayout(formats);

    // The heading starts from m_format, compressedArchive at first, so it opens as "Archive Name".
    QVBoxLayout *name = section(nameHeading(m_format), 8);
    m_nameHeading = qobject_cast<QLabel *>(name->itemAt(0)->widget());
    m_nameHeading->setObjectName(QStringLiteral("export.nameHeading"));
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("export.name"));
    m_name->setPlaceholderText(tr("Leave empty to use VM name"));
    name->addWidget(m_name);
    stack->addLayout(name);

    QVBoxLayout *include = section(tr("Include"), 10);
    // A default-built configuration gives the initial check states, so the sheet opens with the
    // same defaults that configuration holds.
    const VMExportConfiguration initial;
    m_savedState = includeBox(tr("Saved state"), "export.includeSavedState", initial.includeSavedState);
    m_snapshots = includeBox(tr("Snapshots"), "export.includeSnapshots", initial.includeSnapshots);
    m_restoreImages = includeBox(tr("Cached restore images"), "export.includeRestoreImages", initial.includeRestoreImages);
    m_logs = includeBox(tr("Logs"), "export.includeLogs", initial.includeLogs);
    for (QCheckBox *box : {m_savedState, m_snapshots, m_restoreImages, m_logs})
        include->addWidget(box);
    stack->addLayout(include);
    // The stretch takes any height beyond what the content needs, at least 520 in all, so the
    // buttons stay at the bottom.
    stack->addStretch();

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("export.cancel"));
    // Not auto-default, so Return goes to Export, the default button, even when Cancel has had the
    // focus.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &VMExportSheet::reject);
    auto *exportButton = new QPushButton(tr("Export"));
    exportButton->setObjectName(QStringLiteral("export.export"));
    exportButton->setDefault(true);
    connect(exportButton, &QPushButton::clicked, this, &VMExportSheet::requestExport);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(exportButton);
    stack->addLayout(buttons);
}

void VMExportSheet::offerSavedState(const std::optional<QString> &offReason)
{
    // With a reason, the box is disabled, unchecked and carries the reason as its tooltip. Without
    // one, it is enabled, checked as the default configuration says, and its tooltip is cleared to
    // an empty string.
    m_savedState->setEnabled(!offReason);
    m_savedState->setChecked(!offReason && VMExportConfiguration().includeSavedState);
    m_savedState->setToolTip(offReason.value_or(QString()));
}

VMExportConfiguration VMExportSheet::configuration() const
{
    // Each field is read straight from its control, and the name is taken as typed. The format is
    // applied last through withFormat, and that result is what callers get.
    VMExportConfiguration result;
    result.includeSnapshots = m_snapshots->isChecked();
    result.includeRestoreImages = m_restoreImages->isChecked();
    result.includeLogs = m_logs->isChecked();
    result.includeSavedState = m_savedState->isChecked();
    result.archiveName = m_name->text();
    return result.withFormat(m_format);
}

void VMExportSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show resizes the sheet and moves the focus; later shows keep what the user
    // sees.
    if (m_wasShown)
        return;
    m_wasShown = true;
    // A window's layout sizes it without asking the wrapped texts of its cards for their height at its width.
    layout()->activate();
    // The height is the larger of the current height and what the layout needs at this width. If
    // the wrapped texts need 560 at 480 wide, the sheet asks for 560; if they need 500, it keeps
    // 520.
    ScreenFit::resize(*this, QSize(width(), std::max(height(), layout()->totalHeightForWidth(width()))));
    // The sheet opens with the keyboard on the format that is chosen, not on the first card.
    if (QAbstractButton *chosen = m_formats->checkedButton())
        chosen->setFocus(Qt::OtherFocusReason);
}

void VMExportSheet::reject()
{
    // Escape and the window's close button also end here, so every way of dismissing the sheet
    // emits cancelled(), before the dialog itself closes.
    Q_EMIT cancelled();
    QDialog::reject();
}

void VMExportSheet::requestExport()
{
    // Closed first: the folder chooser that follows must not open over this sheet, which goes away with its close.
    const VMExportConfiguration chosen = configuration();
    accept();
    // Emitted with the choices read before accept(), so receivers see the state at the moment
    // Export was clicked.
    Q_EMIT exportRequested(m_format, chosen);
}
