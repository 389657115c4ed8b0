// SPDX-License-Identifier: MIT
#include "SnapshotTimelineView.h"

#include "CreateSnapshotDialog.h"
#include "DestructiveConfirmation.h"
#include "LabPalette.h"
#include "Layouts.h"
#include "PanelEmptyState.h"
#include "RenameSnapshotDialog.h"
#include "SnapshotRowView.h"
#include "SnapshotTimelineTexts.h"
#include "SteadyScrollArea.h"
#include "Symbols.h"
#include "TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

/// A scroll area as tall as its rows, up to 400 px.
class CappedScrollArea final : public QScrollArea
{
public:
    QSize sizeHint() const override
    {
        // Without a content widget the area asks only for its frame.
        const int content = widget() ? widget()->sizeHint().height() : 0;
        // As tall as the rows plus the frame, up to 400: three 90 px rows ask for 270, five for
        // 400, and the rest scrolls.
        return {QScrollArea::sizeHint().width(), std::min(content + 2 * frameWidth(), 400)};
    }
    // The layout may shrink the list to 120 px, or to its full height when that is less.
    QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 120)}; }
};

} // namespace

SnapshotTimelineView::SnapshotTimelineView(QWidget *parent)
    : LabPanel(LabPanel::detailsCornerRadius, parent)
    , m_count(TextStyle::line(QString(), TextRole::caption, TextTone::secondary))
    , m_newSnapshot(new QPushButton(Symbols::icon(QStringLiteral("camera.fill")), QStringLiteral("New Snapshot")))
    , m_body(new QStackedWidget)
    , m_rows(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rows))
    , m_createSheet(new CreateSnapshotDialog(this))
    , m_renameSheet(new RenameSnapshotDialog(this))
{
    setObjectName(QStringLiteral("snapshotTimeline"));
    auto *layout = new QVBoxLayout(this);
    LabPanel::applyContentMargins(*layout);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(TextStyle::line(QStringLiteral("Snapshot Timeline"), TextRole::headline));
    header->addStretch(1);
    m_count->setObjectName(QStringLiteral("snapshots.count"));
    header->addWidget(m_count);
    m_newSnapshot->setObjectName(QStringLiteral("snapshots.newSnapshot"));
    header->addWidget(m_newSnapshot);
    layout->addLayout(header);

    auto *scroll = new CappedScrollArea;
    scroll->setObjectName(QStringLiteral("snapshots.list"));
    // Tab goes to the rows' buttons; a focused list without a frame would show nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the viewport's width, so there is nothing to scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    scroll->setWidget(m_rows);
    // The rows lie on the panel itself; setWidget() turned the fill on.
    scroll->viewport()->setAutoFillBackground(false);
    m_rows->setAutoFillBackground(false);
    // Page 0 is the empty state and page 1 the list; rebuildRows() picks between them by these
    // indices.
    m_body->addWidget(new PanelEmptyState(
        {QStringLiteral("snapshots.empty"), QStringLiteral("clock.arrow.circlepath"), 32, 24, QStringLiteral("No Snapshots Yet"),
            QStringLiteral("Create a snapshot to save the current state of your VM. You can restore to any snapshot at any time."),
            TextRole::caption, TextTone::tertiary}));
    m_body->addWidget(scroll);
    layout->addWidget(m_body);

    connect(m_newSnapshot, &QPushButton::clicked, this, [this] {
        // A null snapshot ID marks New Snapshot itself; setTimeline() turns it into the new
        // snapshot's ID once one arrives.
        m_focusReturn = FocusReturn {m_newSnapshot->objectName(), {}};
        // The proposed name depends on how many snapshots there are now.
        m_createSheet->openWith(SnapshotTimelineTexts::proposedName(m_timeline.snapshots.size()));
    });
    // The dialogs' requests are only forwarded; the timeline changes once the owner calls
    // setTimeline().
    connect(m_createSheet, &CreateSnapshotDialog::createRequested, this, &SnapshotTimelineView::createRequested);
    connect(m_renameSheet, &RenameSnapshotDialog::renameRequested, this, &SnapshotTimelineView::renameRequested);
    // Builds the empty state before any timeline is set.
    rebuildRows();
}

void SnapshotTimelineView::setTimeline(const VMSnapshotTimeline &timeline)
{
    // A snapshot that New Snapshot made: the keyboard goes to its row.
    if (m_focusReturn && m_focusReturn->control == m_newSnapshot->objectName()) {
        // The first snapshot missing from the old timeline is taken as the one just made; when
        // none is new, the focus still goes back to New Snapshot.
        for (const VMSnapshot &snapshot : timeline.snapshots) {
            const auto known = [&snapshot](const VMSnapshot &old) { return old.id == snapshot.id; };
            if (std::none_of(m_timeline.snapshots.cbegin(), m_timeline.snapshots.cend(), known)) {
                m_focusReturn = FocusReturn {QString(), snapshot.id};
                break;
            }
        }
    }
    // Assigned only after the loop, which compares with the old timeline.
    m_timeline = timeline;
    rebuildRows();
}

void SnapshotTimelineView::setOperationRunning(bool running)
{
    m_operationRunning = running;
    updateEnabled();
}

void SnapshotTimelineView::setRestoreOffReason(const std::optional<QString> &reason)
{
    m_restoreOffReason = reason;
    updateEnabled();
}

void SnapshotTimelineView::rebuildRows()
{
    m_count->setText(SnapshotTimelineTexts::countText(m_timeline.snapshots.size()));
    // Rows are about to be deleted: a focused row button is parked on the panel first, with its
    // control and snapshot remembered.
    holdFocus(true);
    Layouts::clear(*m_rowsLayout);
    // Rows follow the sorted order of SnapshotTimelineTexts::sorted(), not the timeline's own
    // order.
    for (const VMSnapshot &snapshot : SnapshotTimelineTexts::sorted(m_timeline)) {
        auto *row = new SnapshotRowView(m_timeline, snapshot);
        const QUuid id = snapshot.id;
        // Records which button of which snapshot started the action, so the focus can come back to
        // the same button of the rebuilt row.
        const auto from = [this, id](const char *control) { m_focusReturn = FocusReturn {QLatin1String(control), id}; };
        // The snapshot is captured by value; the row and its data may be gone by the time the
        // dialog answers.
        connect(row, &SnapshotRowView::restoreRequested, this, [this, snapshot, from] {
            from("snapshotRow.restore");
            confirmRestore(snapshot);
        });
        connect(row, &SnapshotRowView::deleteRequested, this, [this, snapshot, from] {
            from("snapshotRow.delete");
            confirmDelete(snapshot);
        });
        connect(row, &SnapshotRowView::renameRequested, this, [this, snapshot, from] {
            from("snapshotRow.rename");
            m_renameSheet->openFor(snapshot.id, snapshot.name);
        });
        m_rowsLayout->addWidget(row);
    }
    // The stretch keeps the rows at the top when they are shorter than the area.
    m_rowsLayout->addStretch(1);
    // New rows join the end of the window's focus chain: Tab goes from New Snapshot through the rows as they read instead.
    QWidget *previous = m_newSnapshot;
    for (SnapshotRowView *row : m_rows->findChildren<SnapshotRowView *>(Qt::FindDirectChildrenOnly)) {
        for (QToolButton *control : row->findChildren<QToolButton *>()) {
            QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
    m_body->setCurrentIndex(m_timeline.snapshots.isEmpty() ? 0 : 1);
    // The capped area's size hint follows its rows, so the layout must ask for it again.
    m_body->widget(1)->updateGeometry();
    updateEnabled();
}

void SnapshotTimelineView::updateEnabled()
{
    // The controls are about to be disabled; a focused one is parked on the panel first.
    if (m_operationRunning)
        holdFocus(false);
    m_newSnapshot->setEnabled(!m_operationRunning);
    // The tooltip explains only while an operation runs; the empty text clears it afterwards.
    const QString reason = m_operationRunning ? QStringLiteral("A snapshot operation of this VM is running.") : QString();
    m_newSnapshot->setToolTip(reason);
    for (SnapshotRowView *row : m_rows->findChildren<SnapshotRowView *>(Qt::FindDirectChildrenOnly))
        row->setActionsEnabled(!m_operationRunning, m_restoreOffReason);
    // Does nothing while an operation runs, so the focus comes back once it ends.
    handFocusBack();
}

void SnapshotTimelineView::rememberFocus()
{
    // The control that has the focus tells, where one has it: a click on a row's button leaves the focus where it was.
    const QWidget *focused = window()->focusWidget();
    // Nothing to record when no widget or the panel itself has the focus; an earlier record stays.
    if (!focused || focused == this)
        return;
    if (focused == m_newSnapshot) {
        m_focusReturn = FocusReturn {focused->objectName(), {}};
    } else if (const auto *row = qobject_cast<const SnapshotRowView *>(focused->parentWidget()); row && m_rows->isAncestorOf(row)) {
        m_focusReturn = FocusReturn {focused->objectName(), row->snapshot().id};
    }
}

void SnapshotTimelineView::holdFocus(bool rowsGoAway)
{
    const QWidget *focused = window()->focusWidget();
    const bool inRows = focused && m_rows->isAncestorOf(focused);
    // Qt hands the focus of a control that goes off to the next one in the chain, far down the pane and out of view.
    if (!(focused == m_newSnapshot && m_operationRunning) && !(inRows && (rowsGoAway || m_operationRunning)))
        return;
    rememberFocus();
    // The panel holds the focus meanwhile; handFocusBack() acts only while it still does.
    setFocus(Qt::OtherFocusReason);
}

void SnapshotTimelineView::handFocusBack()
{
    if (m_operationRunning || !m_focusReturn)
        return;
    // The user may have gone on elsewhere meanwhile: the keyboard stays there.
    if (window()->focusWidget() != this)
        return;
    QWidget *target = focusTarget();
    // The record is used once, whether or not a target is found.
    m_focusReturn.reset();
    if (!target)
        return;
    target->setFocus(Qt::OtherFocusReason);
    // The whole row shows: the snapshot made or restored is what the action changed.
    SteadyScrollArea::reveal(qobject_cast<SnapshotRowView *>(target->parentWidget()) ? *target->parentWidget() : *target);
}

QWidget *SnapshotTimelineView::focusTarget() const
{
    // A null snapshot ID means the focus returns to New Snapshot, if it is enabled.
    if (m_focusReturn->snapshotID.isNull())
        return m_newSnapshot->isEnabled() ? m_newSnapshot : nullptr;
    SnapshotRowView *row = nullptr;
    for (SnapshotRowView *candidate : m_rows->findChildren<SnapshotRowView *>(Qt::FindDirectChildrenOnly)) {
        if (candidate->snapshot().id == m_focusReturn->snapshotID)
            row = candidate;
    }
    // The snapshot's row is gone, as after a delete, so New Snapshot takes the focus.
    if (!row)
        return m_newSnapshot->isEnabled() ? m_newSnapshot : nullptr;
    // The control that started the action, else the row's first control that is on: a running VM keeps Restore off.
    QList<QToolButton *> controls = row->findChildren<QToolButton *>();
    // The control that started the action moves to the front and the others keep their order: with
    // "snapshotRow.delete", [restore, rename, delete] becomes [delete, restore, rename].
    std::stable_partition(
        controls.begin(), controls.end(), [this](const QToolButton *control) { return control->objectName() == m_focusReturn->control; });
    for (QToolButton *control : std::as_const(controls)) {
        if (control->isEnabled())
            return control;
    }
    // No control of the row is enabled: the focus stays on the panel.
    return nullptr;
}

void SnapshotTimelineView::confirmRestore(const VMSnapshot &snapshot)
{
    // An unset m_mayRestore skips the check; one that returns false stops the restore before any
    // dialog opens.
    if (m_mayRestore && !m_mayRestore())
        return;
    const QUuid id = snapshot.id;
    const DestructiveConfirmation confirmation {QStringLiteral("snapshots.restoreAlert"), QStringLiteral("Restore Snapshot?"),
        SnapshotTimelineTexts::restoreMessage(snapshot), QStringLiteral("Restore")};
    // Only the ID reaches the lambda, so the snapshot passed in need not outlive the dialog.
    confirmation.open(this, [this, id] { Q_EMIT restoreRequested(id); });
}

void SnapshotTimelineView::confirmDelete(const VMSnapshot &snapshot)
{
    const QUuid id = snapshot.id;
    const DestructiveConfirmation confirmation {QStringLiteral("snapshots.deleteAlert"), QStringLiteral("Delete Snapshot?"),
        SnapshotTimelineTexts::deleteMessage(m_timeline, snapshot), QStringLiteral("Delete")};
    confirmation.open(this, [this, id] { Q_EMIT deleteRequested(id); });
}

void SnapshotTimelineView::changeEvent(QEvent *event)
{
    LabPanel::changeEvent(event);
    // Only a palette change that flips between dark and light rebuilds, as the rows' tinted
    // symbols are fixed when built.
    if (event->type() != QEvent::PaletteChange || LabPalette::isDark(palette()) == m_dark)
        return;
    m_dark = LabPalette::isDark(palette());
    // Queued, so the rows are rebuilt after this event has been handled rather than inside it.
    QMetaObject::invokeMethod(
        this, [this] { rebuildRows(); }, Qt::QueuedConnection);
}
