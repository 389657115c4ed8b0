// SPDX-License-Identifier: MIT
#include "SnapshotTimelineViewModel.h"

#include "BackgroundWork.h"
#include "LoggingService.h"
#include "VMBundleOperations.h"
#include "VMDetailsViewModel.h"
#include "VMSnapshotService.h"
#include "VirtualMachineError.h"

#include <QPointer>

// The services are held by reference, so they must outlive this view model.
SnapshotTimelineViewModel::SnapshotTimelineViewModel(VMDetailsViewModel &pane, Services services, QObject *parent)
    : QObject(parent)
    , m_pane(pane)
    , m_bundleOperations(services.operations)
    , m_snapshots(services.snapshots)
    , m_logging(services.logging)
{
    // Each bundle the pane publishes starts a fresh timeline read.
    connect(&m_pane, &VMDetailsViewModel::bundleChanged, this, &SnapshotTimelineViewModel::refresh);
    // The pane's bundle carries the live run state; its operations say when a lease comes or goes.
    connect(&m_pane, &VMDetailsViewModel::bundleChanged, this, &SnapshotTimelineViewModel::restoreOffReasonChanged);
    connect(&m_pane, &VMDetailsViewModel::operationInProgressChanged, this, &SnapshotTimelineViewModel::restoreOffReasonChanged);
    // Reads the timeline of the bundle the pane already holds, since bundleChanged may not come
    // again soon.
    refresh();
}

void SnapshotTimelineViewModel::setOperations(int count)
{
    m_operations = count;
    // Emitted on every count change, even when isOperationRunning() answers the same before and
    // after.
    Q_EMIT isOperationRunningChanged();
}

void SnapshotTimelineViewModel::refresh()
{
    // The read's task is tied to this object's lifetime; the empty callback means its end needs no
    // further step.
    QCoro::connect(readTimeline(), this, [] {});
}

QCoro::Task<> SnapshotTimelineViewModel::readTimeline()
{
    // Without a bundle the timeline shown last stays, and m_readsBegun is not advanced.
    if (!m_pane.bundle())
        co_return;
    // A copy, since the pane may publish another bundle while the worker reads.
    const VMBundle bundle = *m_pane.bundle();
    // Example: reads 1 and 2 begin, 2 ends first and sets m_readShown to 2; when 1 ends, 1 < 2 and
    // its timeline is dropped.
    const quint64 read = ++m_readsBegun;
    const QPointer<SnapshotTimelineViewModel> self(this);
    VMSnapshotTimeline timeline = co_await BackgroundWork::run(&VMSnapshotService::loadTimeline, &m_snapshots, bundle);
    // A read begun later saw the disk as it is now or newer; one begun earlier that ends after it would bring back an older timeline.
    if (!self || read < m_readShown)
        co_return;
    m_readShown = read;
    m_timeline = std::move(timeline);
    Q_EMIT timelineChanged();
}

std::optional<SnapshotTimelineViewModel::Operation> SnapshotTimelineViewModel::beginOperation()
{
    // When begin() gives no ticket, another snapshot action holds the turn and this press is
    // ignored.
    std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(m_pane.bundleID(), u"snapshot");
    if (!ticket)
        return std::nullopt;
    // The CountedOperation gets the counter and its setter, so isOperationRunning() follows the
    // life of the returned Operation.
    return Operation(
        std::move(*ticket), CountedOperation(*this, &SnapshotTimelineViewModel::m_operations, &SnapshotTimelineViewModel::setOperations));
}

void SnapshotTimelineViewModel::report(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    // Logged under "Details" before the pane's banner hears of it through failed().
    m_logging.log(text, QStringLiteral("Details"));
    Q_EMIT failed(text);
}

QString SnapshotTimelineViewModel::snapshotName(const QUuid &snapshotID) const
{
    // Searches the timeline shown now, so a snapshot missing from it gives an empty name.
    for (const VMSnapshot &snapshot : m_timeline.snapshots) {
        if (snapshot.id == snapshotID)
            return snapshot.name;
    }
    return {};
}

void SnapshotTimelineViewModel::announce(const VMDetailsViewModel::BusyFrame &frame, const QString &done, const QString &name)
{
    // Nothing is told when the busy frame no longer yields a pane.
    if (VMDetailsViewModel *pane = frame.model())
        pane->announce(name.isEmpty() ? done.trimmed() : done + QStringLiteral("“") + name + QStringLiteral("”"));
}

QCoro::Task<> SnapshotTimelineViewModel::createSnapshot(QString name, QString notes)
{
    // The operation lives until the coroutine ends, holding the turn through every await below.
    const std::optional<Operation> operation = beginOperation();
    if (!operation)
        co_return;
    // The busy frame starts only once the operation has its turn.
    const VMDetailsViewModel::BusyFrame frame(m_pane);
    if (!m_pane.bundle())
        co_return;
    const QPointer<SnapshotTimelineViewModel> self(this);
    try {
        const VMSnapshot snapshot = co_await m_bundleOperations.createSnapshot(m_pane.bundleID(), std::move(name), std::move(notes), false);
        // Awaited so the action ends only once the timeline it left is shown; self is checked
        // again after each await.
        if (self)
            co_await readTimeline();
        if (self)
            announce(frame, QStringLiteral("Created snapshot "), snapshot.name);
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

QCoro::Task<> SnapshotTimelineViewModel::restoreSnapshot(QUuid snapshotID)
{
    const std::optional<Operation> operation = beginOperation();
    if (!operation)
        co_return;
    const VMDetailsViewModel::BusyFrame frame(m_pane);
    if (!m_pane.bundle())
        co_return;
    const QPointer<SnapshotTimelineViewModel> self(this);
    // The name is taken before the restore, while the snapshot is still on the shown timeline.
    const QString name = snapshotName(snapshotID);
    try {
        co_await m_bundleOperations.restoreSnapshot(m_pane.bundleID(), snapshotID);
        // Also needs the frame's pane, so a pane gone during the restore is neither republished
        // nor announced to.
        if (self && frame.model()) {
            // A restore changes the bundle's files, so the pane publishes the bundle and disk
            // usage again before the timeline is read.
            m_pane.republishBundle();
            m_pane.refreshDiskUsage();
            co_await readTimeline();
        }
        if (self && frame.model())
            announce(frame, QStringLiteral("Restored snapshot "), name);
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

bool SnapshotTimelineViewModel::mayRestore()
{
    try {
        // The same check as restoreOffReason(), but its refusal goes to the log and the banner.
        m_bundleOperations.requireRestorable(m_pane.bundleID());
        return true;
    } catch (const std::exception &error) {
        report(error);
        return false;
    }
}

std::optional<QString> SnapshotTimelineViewModel::restoreOffReason() const
{
    try {
        m_bundleOperations.requireRestorable(m_pane.bundleID());
        return std::nullopt;
    } catch (const VirtualMachineError &error) {
        // A tooltip tells the reason alone, without the banner's prefix.
        return error.detail().isEmpty() ? QString::fromUtf8(error.what()) : error.detail();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

QCoro::Task<> SnapshotTimelineViewModel::deleteSnapshot(QUuid snapshotID)
{
    const std::optional<Operation> operation = beginOperation();
    if (!operation)
        co_return;
    const VMDetailsViewModel::BusyFrame frame(m_pane);
    if (!m_pane.bundle())
        co_return;
    const QString name = snapshotName(snapshotID);
    const QPointer<SnapshotTimelineViewModel> self(this);
    try {
        // Only the deletion is guarded; when it fails, the timeline is not read again and nothing
        // is announced.
        co_await m_bundleOperations.deleteSnapshot(m_pane.bundleID(), snapshotID);
    } catch (const std::exception &error) {
        if (self)
            report(error);
        co_return;
    }
    if (!self)
        co_return;
    co_await readTimeline();
    if (self)
        announce(frame, QStringLiteral("Deleted snapshot "), name);
}

QCoro::Task<> SnapshotTimelineViewModel::renameSnapshot(QUuid snapshotID, QString name)
{
    // Rename takes no Operation and no busy frame, unlike create, restore and delete.
    if (!m_pane.bundle())
        co_return;
    const QPointer<SnapshotTimelineViewModel> self(this);
    try {
        co_await m_bundleOperations.renameSnapshot(m_pane.bundleID(), snapshotID, std::move(name));
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
    // Runs after success and failure alike, so the timeline shows the names on disk.
    if (self)
        refresh();
}
