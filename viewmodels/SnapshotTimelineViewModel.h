// SPDX-License-Identifier: MIT
#pragma once

#include "ActionsInFlight.h"
#include "CountedOperation.h"
#include "VMDetailsViewModel.h"
#include "VMSnapshotTimeline.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class LoggingService;
class VMBundleOperations;
class VMSnapshotService;

/**
 * The state and actions behind the details pane's snapshot panel: the
 * timeline of the pane's VM, read again on a worker on each of the pane's
 * bundles and after each change (timelineChanged once it is in; a read
 * begun earlier never replaces one begun later), and whether a snapshot
 * operation runs. An action ends once the timeline it left is shown. One snapshot
 * operation runs at a time (the update panel's pre-update snapshot takes
 * its turn through beginOperation()); a second press is ignored. Create,
 * restore and delete run in the pane's busy frame; a failure is logged
 * ("Details") and emitted through failed() for the pane's banner; a success
 * is told in the pane's banner. A restore has the pane publish its bundle
 * and disk usage again. While a restore would be refused (the VM runs, a
 * long operation holds its files), restoreOffReason() says why, so that
 * Restore is offered off with that reason rather than refused once pressed.
 * GUI thread only.
 *
 * @code
 * SnapshotTimelineViewModel timeline(details, {operations, snapshots, logging});
 * co_await timeline.createSnapshot(QStringLiteral("Base"), {});
 * @endcode
 */
class SnapshotTimelineViewModel final : public QObject
{
    Q_OBJECT

public:
    struct Services {
        VMBundleOperations &operations;
        const VMSnapshotService &snapshots;
        const LoggingService &logging;
    };

    /// One snapshot operation of this VM, from beginOperation() until destroyed. Move-only.
    class Operation
    {
    public:
        Operation(Operation &&) noexcept = default;

    private:
        friend class SnapshotTimelineViewModel;
        Operation(ActionsInFlight::Ticket ticket, CountedOperation<SnapshotTimelineViewModel> counted)
            : m_ticket(std::move(ticket))
            , m_counted(std::move(counted))
        {
        }

        ActionsInFlight::Ticket m_ticket;
        CountedOperation<SnapshotTimelineViewModel> m_counted;
    };

    SnapshotTimelineViewModel(VMDetailsViewModel &pane, Services services, QObject *parent = nullptr);

    const VMSnapshotTimeline &timeline() const { return m_timeline; }
    /// A snapshot of this VM is being taken, restored or deleted (the pre-update snapshot included).
    bool isOperationRunning() const { return m_operations > 0; }

    /// Reads the VM's timeline again on a worker; a VM the library no longer holds keeps the timeline shown last.
    void refresh();
    /// Marks a snapshot operation as running until the answer is destroyed; none while another runs.
    std::optional<Operation> beginOperation();

    QCoro::Task<> createSnapshot(QString name, QString notes);
    QCoro::Task<> restoreSnapshot(QUuid snapshotID);
    /// Whether a restore would be carried out now; when not, its refusal is reported through failed(), before any question.
    bool mayRestore();
    /// Why a restore would be refused now ("Stop the virtual machine before restoring a snapshot."); none while it would run.
    /// restoreOffReasonChanged() tells when it may answer otherwise.
    std::optional<QString> restoreOffReason() const;
    QCoro::Task<> deleteSnapshot(QUuid snapshotID);
    /// Renames a snapshot on a worker, as one of the VM's snapshot actions (ignored while another runs); a failure is reported
    /// and the timeline is read again either way.
    QCoro::Task<> renameSnapshot(QUuid snapshotID, QString name);

Q_SIGNALS:
    void timelineChanged();
    void isOperationRunningChanged();
    void restoreOffReasonChanged();
    /// An action failed; `message` is the banner's text.
    void failed(const QString &message);

private:
    void setOperations(int count);
    /// Reads the timeline of the pane's bundle on a worker and shows it, unless a read begun later was shown first.
    QCoro::Task<> readTimeline();
    void report(const std::exception &error);
    /// The name of a snapshot on the timeline shown now; empty when it is not there.
    QString snapshotName(const QUuid &snapshotID) const;
    /// Tells in the pane's banner that `done` ("Created snapshot ") happened to the snapshot `name`.
    static void announce(const VMDetailsViewModel::BusyFrame &frame, const QString &done, const QString &name);

    VMDetailsViewModel &m_pane;
    VMBundleOperations &m_bundleOperations;
    const VMSnapshotService &m_snapshots;
    const LoggingService &m_logging;
    VMSnapshotTimeline m_timeline;
    /// Numbers the reads in the order they began, and the one whose timeline is shown.
    quint64 m_readsBegun = 0;
    quint64 m_readShown = 0;
    int m_operations = 0;
    ActionsInFlight m_inFlight;
};
