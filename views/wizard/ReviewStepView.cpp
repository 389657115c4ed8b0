// SPDX-License-Identifier: MIT
#include "ReviewStepView.h"

#include "CreateVMWizardViewModel.h"
#include "InstallProgressView.h"
#include "LabGroupBox.h"
#include "Layouts.h"
#include "TextStyle.h"
#include "WizardTexts.h"
#include "WizardWidgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// Width of the review's label column. The constructor makes it the first grid column's minimum,
// and refresh() fixes each label to it, so every value starts in column 1 at the same offset
// whatever the label says.
constexpr int labelWidth = 130;
}

ReviewStepView::ReviewStepView(CreateVMWizardViewModel &wizard, QWidget *parent)
    : QWidget(parent)
    , m_wizard(wizard)
    , m_rowsBox(new QWidget)
    , m_rows(new QGridLayout(m_rowsBox))
    , m_note(TextStyle::label(QString(), TextRole::body, true))
    , m_progress(new InstallProgressView)
{
    setObjectName(QStringLiteral("wizard.reviewStep"));
    m_rowsBox->setObjectName(QStringLiteral("review.rows"));
    m_note->setObjectName(QStringLiteral("review.note"));
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setVerticalSpacing(12);
    m_rows->setHorizontalSpacing(12);
    m_rows->setColumnMinimumWidth(0, labelWidth);
    m_rows->setColumnStretch(1, 1);

    auto *group = new LabGroupBox(tr("Review"));
    group->contentLayout()->addWidget(m_rowsBox);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(group);
    column->addWidget(m_note);
    column->addWidget(m_progress);
    // Cancel on the progress view is handed to the wizard. refresh() passes canCancelCreation() to
    // that view with each progress update.
    connect(m_progress, &InstallProgressView::cancelDownloadRequested, this, [this] { m_wizard.cancelCreation(); });
    // Fills the rows, note and progress from the wizard's current state before the page is first
    // shown.
    refresh();
}

QWidget &ReviewStepView::progress() const
{
    return *m_progress;
}

void ReviewStepView::refresh()
{
    const QList<QPair<QString, QString>> rows = WizardTexts::reviewRows(m_wizard);
    // The grid is rebuilt only when the texts differ from those last shown. Repeated refreshes
    // during creation therefore keep the existing labels, along with any text a user has selected
    // in them.
    if (rows != m_shownRows) {
        m_shownRows = rows;
        Layouts::clear(*m_rows);
        for (qsizetype index = 0; index < rows.size(); ++index) {
            QLabel *label = TextStyle::label(rows[index].first, TextRole::body);
            QFont medium = label->font();
            medium.setWeight(QFont::Medium);
            label->setFont(medium);
            label->setFixedWidth(labelWidth);
            label->setObjectName(QStringLiteral("review.label:") + rows[index].first);
            QLabel *value = TextStyle::label(rows[index].second, TextRole::body, true);
            value->setObjectName(QStringLiteral("review.value:") + rows[index].first);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_rows->addWidget(label, int(index), 0, Qt::AlignTop | Qt::AlignLeft);
            m_rows->addWidget(value, int(index), 1, Qt::AlignTop);
        }
    }
    // The note and the progress take turns. Progress appears once creation starts and stays after
    // a successful finish, and the note shows otherwise.
    const bool showsProgress = m_wizard.isCreating() || m_wizard.didFinishSuccessfully();
    // An absent list of missing host packages is passed on as an empty list.
    m_note->setText(WizardTexts::reviewNote(m_wizard.guestOSType(), m_wizard.missingWindowsHostPackages().value_or(QStringList())));
    WizardWidgets::setShown(*m_note, !showsProgress);
    WizardWidgets::setShown(*m_progress, showsProgress);
    const VMInstallProgress &progress = m_wizard.installProgress();
    m_progress->setProgress(progress, m_wizard.canCancelCreation());
}
