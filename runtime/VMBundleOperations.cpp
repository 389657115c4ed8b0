// SPDX-License-Identifier: MIT
#include "VMBundleOperations.h"

#include "BackgroundWork.h"
#include "BundleLoader.h"
#include "ConfirmedBundleFolder.h"
#include "FileMeasurements.h"
#include "LoggingService.h"
#include "VMBackupService.h"
#include "VMDiskAnalyticsService.h"
#include "VMExportService.h"
#include "VMRuntimeService.h"
#include "VMSnapshotService.h"
#include "VMStore.h"
#include "VirtualMachineCoordinator.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSession.h"
#include "VirtualMachineSessionTable.h"

#include <QPointer>

namespace {

VirtualMachineError refusal(const QString &detail)
{
    return VirtualMachineError::invalidOperation(detail);
}

} // namespace

VMBundleOperations::VMBundleOperations(Services services)
    : m_coordinator(services.coordinator)
    , m_store(services.store)
    , m_runtime(services.runtime)
    , m_snapshots(services.snapshots)
    , m_backups(services.backups)
    , m_exports(services.exports)
    , m_analytics(services.analytics)
{
}

QCoro::Task<VMSnapshot> VMBundleOperations::createSnapshot(QUuid id, QString name, QString notes, bool isAutoSnapshot)
{
    const VMBundle bundle = requireBundle(id);
    const VMOperationLeases::Lease lease = m_coordinator.leases().acquire(id, QStringLiteral("A snapshot"));
    const std::shared_ptr<VirtualMachineSession> session = m_coordinator.sessions().session(id);
    const bool hasLiveSession = session && m_coordinator.sessions().isActive(id);
    if (!hasLiveSession && m_coordinator.isMachineActive(id))
        throw refusal(QStringLiteral("Stop the virtual machine before taking a snapshot."));

    const VMRuntimeState state = hasLiveSession ? session->runtimeState() : VMRuntimeState::stopped;
    if (state != VMRuntimeState::stopped && state != VMRuntimeState::running && state != VMRuntimeState::paused)
        throw refusal(QStringLiteral("The virtual machine cannot take a snapshot while it is %1.").arg(toRaw(state)));

    // A running guest keeps writing its disk: the copy is made while it is paused, which also flushes what QEMU holds.
    const bool pausedForCopy = state == VMRuntimeState::running;
    if (pausedForCopy) {
        co_await m_runtime.pause(*session);
        co_await m_coordinator.finalizeStoppedSession(*session);
    }

    std::exception_ptr failure;
    VMSnapshot snapshot;
    try {
        // In the order of the bundle's writes, in the folder confirmed to hold the VM.
        const VMBundle current = m_store.bundle(id).value_or(bundle);
        const auto made = std::make_shared<VMSnapshot>();
        VMStore::FolderWrite take = [snapshots = &m_snapshots, current, name, notes, isAutoSnapshot,
                                     made](const ConfirmedBundleFolder &folder) {
            *made = snapshots->createSnapshot(current, folder, name, notes, isAutoSnapshot);
        };
        co_await m_store.writeInFolder(current, std::move(take));
        snapshot = *made;
    } catch (...) {
        failure = std::current_exception();
    }
    // A machine stopped meanwhile stays stopped.
    if (pausedForCopy && session->virtualMachine().canResume()) {
        try {
            co_await m_runtime.resume(*session);
            co_await m_coordinator.finalizeStoppedSession(*session);
        } catch (const std::exception &error) {
            if (!failure)
                throw;
            // The copy's failure is what the user asked about; the paused VM shows for itself.
            session->loggingService().log(QStringLiteral("Could not resume after a failed snapshot: ") + QString::fromUtf8(error.what()),
                                          QStringLiteral("Snapshot"), bundle.bundleURL);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return snapshot;
}

void VMBundleOperations::requireRestorable(const QUuid &id) const
{
    requireBundle(id);
    requireStopped(id, "Stop the virtual machine before restoring a snapshot.");
    m_coordinator.leases().requireNone(id);
}

QCoro::Task<> VMBundleOperations::restoreSnapshot(QUuid id, QUuid snapshotID)
{
    const VMBundle bundle = requireBundle(id);
    requireRestorable(id);
    const VMOperationLeases::Lease lease = m_coordinator.leases().acquire(id, QStringLiteral("A snapshot restore"));
    // The record gives the disk its restored size before the disk is replaced, so that no failure leaves a disk the
    // record gives another size; a restore that then fails is recorded again from what the folder holds.
    const auto restoredSize = std::make_shared<std::optional<quint64>>();
    VMStore::FolderWrite measure = [snapshots = &m_snapshots, snapshotID, bundle, restoredSize](const ConfirmedBundleFolder &folder) {
        *restoredSize = snapshots->restoredDiskSize(snapshotID, bundle, folder);
    };
    co_await m_store.writeInFolder(bundle, std::move(measure));
    VMStore::FolderWrite restore = [snapshots = &m_snapshots, snapshotID, bundle](const ConfirmedBundleFolder &folder) {
        snapshots->restoreSnapshot(snapshotID, bundle, folder);
    };
    std::exception_ptr failure;
    try {
        if (std::optional<VMBundle> resized = m_store.bundle(id); resized && *restoredSize
            && (resized->metadata.diskSizeBytes != **restoredSize || resized->metadata.hardwareProfile.diskSizeBytes != **restoredSize)) {
            resized->metadata.diskSizeBytes = **restoredSize;
            resized->metadata.hardwareProfile.diskSizeBytes = **restoredSize;
            co_await m_store.updateBundleAsync(*resized);
        }
        co_await m_store.writeInFolder(bundle, std::move(restore));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whether the restore replaced the disk before a later step failed or not, the record follows what the folder holds.
        try {
            co_await recordRestoredFiles(id, true);
        } catch (const std::exception &) {
            // The restore's own failure is what the user asked about; a failed record write leaves the list showing
            // what the VM's folder holds.
        }
        std::rethrow_exception(failure);
    }
    co_await recordRestoredFiles(id, false);
    co_await confirmStillListed(id, QStringLiteral("The snapshot was restored all the same, in the VM's own folder."));
    // A VM whose last run failed starts afresh from the snapshot: it is stopped now, so Start is offered again.
    if (m_coordinator.effectiveRuntimeState(id) == VMRuntimeState::error)
        co_await m_coordinator.stop(id);
}

QCoro::Task<> VMBundleOperations::deleteSnapshot(QUuid id, QUuid snapshotID)
{
    const VMBundle bundle = requireBundle(id);
    const VMOperationLeases::Lease lease = m_coordinator.leases().acquire(id, QStringLiteral("A snapshot deletion"));
    VMStore::FolderWrite remove = [snapshots = &m_snapshots, snapshotID, bundle](const ConfirmedBundleFolder &folder) {
        snapshots->deleteSnapshot(snapshotID, bundle, folder);
    };
    co_await m_store.writeInFolder(bundle, std::move(remove));
}

QCoro::Task<> VMBundleOperations::renameSnapshot(QUuid id, QUuid snapshotID, QString name)
{
    const VMBundle bundle = requireBundle(id);
    VMStore::FolderWrite rename = [snapshots = &m_snapshots, snapshotID, name, bundle](const ConfirmedBundleFolder &folder) {
        snapshots->updateSnapshot(snapshotID, name, bundle, folder);
    };
    co_await m_store.writeInFolder(bundle, std::move(rename));
}

QCoro::Task<QString> VMBundleOperations::backup(QUuid id, QString destination, LeftOutItems *leftOut)
{
    requireBundle(id);
    requireStopped(id, "Stop the virtual machine before creating a bundle backup.");
    const VMOperationLeases::Lease lease = m_coordinator.leases().acquire(id, QStringLiteral("A backup"));
    co_return co_await m_backups.backupBundleAsync(id, std::move(destination), leftOut, m_coordinator.leases().progressReport(id));
}

QCoro::Task<QString> VMBundleOperations::exportVM(QUuid id, QString destinationDir, VMExportFormat format, VMExportConfiguration configuration,
                                                  LeftOutItems *leftOut, VMExportService::ResultCheck check)
{
    VMBundle bundle = requireBundle(id);
    requireStopped(id, "Stop the VM before exporting.");
    const VMOperationLeases::Lease lease = m_coordinator.leases().acquire(id, QStringLiteral("An export"));
    co_return co_await m_exports.exportVM(std::move(bundle), std::move(destinationDir), format, std::move(configuration), leftOut, std::move(check));
}

QCoro::Task<> VMBundleOperations::reclaim(QUuid id, ReclaimAction action)
{
    const VMBundle bundle = requireBundle(id);
    requireStopped(id, "Stop the virtual machine before reclaiming disk space.");
    const VMOperationLeases::Lease lease = m_coordinator.leases().acquire(id, QStringLiteral("A disk reclaim"));
    VMStore::FolderWrite removal = [analytics = &m_analytics, action, bundle](const ConfirmedBundleFolder &folder) {
        analytics->reclaim(action, bundle, folder);
    };
    co_await m_store.writeInFolder(bundle, std::move(removal));
}

VMBundle VMBundleOperations::requireBundle(const QUuid &id) const
{
    std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle)
        throw VirtualMachineError::invalidBundle(QStringLiteral("The selected VM could not be found."));
    return std::move(*bundle);
}

void VMBundleOperations::requireStopped(const QUuid &id, const char *sentence) const
{
    if (m_coordinator.isMachineActive(id))
        throw refusal(QString::fromUtf8(sentence));
}

QCoro::Task<> VMBundleOperations::recordRestoredFiles(QUuid id, bool onlyWhenChanged)
{
    std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle)
        co_return;
    // The saved state belongs to the disk it was taken with: the restore either brought the snapshot's own or removed it.
    const RestoredFiles restored = co_await BackgroundWork::runFor(bundle->bundleURL, &VMBundleOperations::restoredFiles, bundle->layout());
    bundle = m_store.bundle(id);
    if (!bundle)
        co_return;
    const VMMetadata &recorded = bundle->metadata;
    if (onlyWhenChanged && recorded.hasSavedState == restored.savedState.has_value() && recorded.diskSizeBytes == restored.diskSize
        && recorded.hardwareProfile.diskSizeBytes == restored.diskSize)
        co_return;
    bundle->metadata.savedState = restored.savedState;
    bundle->metadata.hasSavedState = bundle->metadata.savedState.has_value();
    bundle->metadata.hardwareProfile.diskSizeBytes = restored.diskSize;
    bundle->metadata.diskSizeBytes = restored.diskSize;
    co_await m_store.updateBundleAsync(*bundle);
}

QCoro::Task<> VMBundleOperations::confirmStillListed(QUuid id, QString done)
{
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle)
        co_return;
    // Nothing is written: the write's own look at the folder is what is asked for.
    VMStore::FolderWrite look = [](const ConfirmedBundleFolder &) {};
    try {
        co_await m_store.writeInFolder(*bundle, std::move(look));
    } catch (const BundleFolderChanged &) {
        // The store has reloaded the library; the work was done in the VM's own folder all the same.
        throw BundleFolderChanged(bundle->metadata.name, bundle->bundleURL, done);
    }
}

VMBundleOperations::RestoredFiles VMBundleOperations::restoredFiles(const VMBundle::Layout &layout)
{
    return {BundleLoader::savedStateRecord(layout), FileMeasurements::fileSize(layout.diskImageURL())};
}
