// SPDX-License-Identifier: MIT
#pragma once

#include "LabPanel.h"
#include "VMSnapshotTimeline.h"

#include <QUuid>

#include <functional>
#include <optional>

class CreateSnapshotDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class RenameSnapshotDialog;

/**
 * The "Snapshot Timeline" panel: the VM's snapshots newest first, the
 * active one marked, each with restore, rename and delete, and "New
 * Snapshot". It holds no snapshot logic; the owner passes the timeline with
 * setTimeline() and whether a snapshot operation of the VM runs with
 * setOperationRunning() (every action is disabled meanwhile), and carries
 * out the four requests.
 *
 * Restoring replaces the VM's disk for good, so it asks first, naming the
 * snapshot; it is offered on the active snapshot too. Deleting asks first,
 * naming the snapshot and how many later snapshots go with it. Sheets and
 * confirmations are window-modal and opened with open(); the confirmations'
 * default button is Cancel.
 *
 * The keyboard stays where the user acted: while an action of the panel
 * runs, the panel holds the focus of the control that started it, which is
 * off or rebuilt meanwhile, and once the action has ended it gives it to the
 * row of the snapshot made (New Snapshot) or back to the control that
 * started it, in the rebuilt row (Restore, Rename), or to New Snapshot when
 * that row is gone (Delete), scrolled into view. Children: "snapshots.count",
 * "snapshots.newSnapshot", "snapshots.empty", "snapshots.list", the rows
 * (SnapshotRowView), "snapshots.createSheet", "snapshots.renameSheet",
 * "snapshots.restoreAlert", "snapshots.deleteAlert".
 *
 * @code
 * connect(timeline, &SnapshotTimelineView::restoreRequested, model, [model](QUuid id) { ViewCommand::start(*model,
 * model->restoreSnapshot(id)); });
 * @endcode
 */
class SnapshotTimelineView final : public LabPanel
{
    Q_OBJECT

public:
    explicit SnapshotTimelineView(QWidget *parent = nullptr);

    void setTimeline(const VMSnapshotTimeline &timeline);
    const VMSnapshotTimeline &timeline() const { return m_timeline; }
    /// While true, New Snapshot and every row's buttons are disabled.
    void setOperationRunning(bool running);
    /// While set, every row's Restore is off with this reason as its tooltip (the VM runs, say).
    void setRestoreOffReason(const std::optional<QString> &reason);
    /// Asked before the restore question: false refuses at once, and the owner says why.
    void setRestoreGuard(std::function<bool()> mayRestore) { m_mayRestore = std::move(mayRestore); }

protected:
    /// Symbols are painted in the appearance's colours: they are drawn again when it changes.
    void changeEvent(QEvent *event) override;

Q_SIGNALS:
    void restoreRequested(const QUuid &snapshotID);
    void deleteRequested(const QUuid &snapshotID);
    void renameRequested(const QUuid &snapshotID, const QString &name);
    void createRequested(const QString &name, const QString &notes);

private:
    /// Where the keyboard goes back to once the action it started has ended: a control of a row, or New Snapshot.
    struct FocusReturn {
        QString control;
        QUuid snapshotID;
    };

    void rebuildRows();
    /// Remembers where the keyboard goes back to: the control of the panel that has the focus.
    void rememberFocus();
    /// Keeps the window's focus on the panel while the control that had it is off or, with `rowsGoAway`, about to be deleted.
    void holdFocus(bool rowsGoAway);
    /// Once no action runs: the focus the panel holds goes to the control remembered, in view.
    void handFocusBack();
    QWidget *focusTarget() const;
    void updateEnabled();
    void confirmRestore(const VMSnapshot &snapshot);
    void confirmDelete(const VMSnapshot &snapshot);

    VMSnapshotTimeline m_timeline;
    bool m_operationRunning = false;
    std::optional<QString> m_restoreOffReason;
    std::function<bool()> m_mayRestore;
    std::optional<FocusReturn> m_focusReturn;
    QLabel *m_count;
    QPushButton *m_newSnapshot;
    QStackedWidget *m_body;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    CreateSnapshotDialog *m_createSheet;
    RenameSnapshotDialog *m_renameSheet;
    /// Whether the symbols were last painted for a dark appearance.
    bool m_dark = false;
};
