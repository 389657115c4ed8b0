// SPDX-License-Identifier: MIT
#include "FirstBootEditorView.h"

#include "CheckBoxIndicator.h"
#include "TextStyle.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Turns off auto-default, so a focused button does not take Enter as the default button of a
// dialog that hosts this view.
QPushButton *makeButton(const QString &title, const QString &objectName)
{
    auto *button = new QPushButton(title);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Everything except the check box and its explanation sits in m_details, which setValues shows
// only while the feature is enabled.
FirstBootEditorView::FirstBootEditorView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_enabled = new QCheckBox(QStringLiteral("Enable first-boot bootstrap folder"));
    m_enabled->setObjectName(QStringLiteral("firstBoot.enabled"));
    CheckBoxIndicator::apply(*m_enabled);
    // The toggle is only forwarded as a request. The details appear or hide only when setValues
    // later reports the new state.
    connect(m_enabled, &QCheckBox::toggled, this, &FirstBootEditorView::enabledChangeRequested);
    layout->addWidget(m_enabled);
    layout->addWidget(
        TextStyle::label(QStringLiteral("This is a host-side preparation feature. Zovozu VM Lab stages a Bootstrap folder in the VM "
                                        "bundle and exposes it to the guest through shared folders for safe first-run access."),
            TextRole::callout, true));

    m_details = new QWidget;
    m_details->setObjectName(QStringLiteral("firstBoot.details"));
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(14);

    auto *scriptLine = new QHBoxLayout;
    auto *scriptTexts = new QVBoxLayout;
    scriptTexts->setSpacing(4);
    scriptTexts->addWidget(TextStyle::label(QStringLiteral("Bootstrap script"), TextRole::headline));
    m_scriptName = TextStyle::label(QString(), TextRole::body, true);
    m_scriptName->setObjectName(QStringLiteral("firstBoot.script"));
    scriptTexts->addWidget(m_scriptName);
    scriptLine->addLayout(scriptTexts, 1);
    QPushButton *chooseScript = makeButton(QStringLiteral("Choose Script"), QStringLiteral("firstBoot.chooseScript"));
    connect(chooseScript, &QPushButton::clicked, this, &FirstBootEditorView::chooseScriptRequested);
    scriptLine->addWidget(chooseScript, 0, Qt::AlignVCenter);
    details->addLayout(scriptLine);

    auto *filesHeader = new QHBoxLayout;
    filesHeader->addWidget(TextStyle::label(QStringLiteral("Additional files"), TextRole::headline), 1);
    QPushButton *addFiles = makeButton(QStringLiteral("Add Files"), QStringLiteral("firstBoot.addFiles"));
    connect(addFiles, &QPushButton::clicked, this, &FirstBootEditorView::addFilesRequested);
    filesHeader->addWidget(addFiles, 0, Qt::AlignVCenter);
    details->addLayout(filesHeader);

    m_noFiles = TextStyle::label(QStringLiteral("No extra bootstrap files selected."), TextRole::body, true);
    m_noFiles->setObjectName(QStringLiteral("firstBoot.noFiles"));
    details->addWidget(m_noFiles);
    m_files = new QListWidget;
    m_files->setObjectName(QStringLiteral("firstBoot.files"));
    m_files->setMinimumHeight(140);
    m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_files->setWordWrap(true);
    details->addWidget(m_files);
    // WidgetShortcut limits Delete and Backspace to the file list, so they do not fire while the
    // user is typing in the notes.
    for (const QKeySequence &keys : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
        auto *shortcut = new QShortcut(keys, m_files, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &FirstBootEditorView::removeSelectedRows);
    }

    auto *notes = new QVBoxLayout;
    notes->setSpacing(8);
    notes->addWidget(TextStyle::label(QStringLiteral("Notes"), TextRole::headline));
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("firstBoot.notes"));
    m_notes->setMinimumHeight(110);
    // Each keystroke sends the whole notes text.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT notesEdited(m_notes->toPlainText()); });
    notes->addWidget(m_notes);
    details->addLayout(notes);

    layout->addWidget(m_details);
    layout->addStretch(1);
    // Starts from a default Values, so the view is consistent before any real values arrive.
    setValues({});
}

// The check box's signals are blocked while it is set, so a programmatic change does not come back
// as enabledChangeRequested.
void FirstBootEditorView::setValues(const Values &values)
{
    {
        const QSignalBlocker quiet(m_enabled);
        m_enabled->setChecked(values.isEnabled);
    }
    m_details->setVisible(values.isEnabled);
    m_scriptName->setText(values.scriptPath ? QFileInfo(*values.scriptPath).fileName()
                                            : QStringLiteral("If none is chosen, the bundled sample script is used."));

    // Compares the full paths stored under UserRole with the incoming list, and rebuilds only when
    // they differ, so an unchanged list keeps its selection and scroll position. The same paths in
    // a different order still count as a change.
    QStringList shown;
    for (int row = 0; row < m_files->count(); ++row)
        shown << m_files->item(row)->data(Qt::UserRole).toString();
    if (shown != values.additionalFiles) {
        m_files->clear();
        for (const QString &path : values.additionalFiles) {
            // Each item shows the file name above its full path: "/a/b/run.sh" appears as
            // "run.sh", a line break, then "/a/b/run.sh". The path alone is kept in UserRole and
            // in the tooltip.
            auto *item = new QListWidgetItem(QFileInfo(path).fileName() + QLatin1Char('\n') + path, m_files);
            item->setData(Qt::UserRole, path);
            item->setToolTip(path);
        }
    }
    m_noFiles->setVisible(values.additionalFiles.isEmpty());
    m_files->setVisible(!values.additionalFiles.isEmpty());

    // The notes are replaced only when they differ, with signals blocked. This keeps the cursor in
    // place while typing, and the update is not echoed back as notesEdited.
    if (m_notes->toPlainText() != values.notes) {
        const QSignalBlocker quiet(m_notes);
        m_notes->setPlainText(values.notes);
    }
}

// Collects the selected rows and sorts them in ascending order, so paths go out in list order. It
// removes no items itself; the list changes only when setValues brings the new list. Nothing is
// emitted when no row is selected.
void FirstBootEditorView::removeSelectedRows()
{
    QList<int> rows;
    for (const QModelIndex &index : m_files->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    QStringList paths;
    for (const int row : std::as_const(rows))
        paths << m_files->item(row)->data(Qt::UserRole).toString();
    if (!paths.isEmpty())
        Q_EMIT removeFilesRequested(paths);
}
