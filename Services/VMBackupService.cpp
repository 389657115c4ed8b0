// SPDX-License-Identifier: MIT
#include "VMBackupService.h"

#include "ApplicationEnding.h"
#include "BackgroundWork.h"
#include "BundleFolderNaming.h"
#include "BundleQuarantine.h"
#include "BundleSkeleton.h"
#include "CopiedBundleSource.h"
#include "CopyFailureText.h"
#include "FileOperations.h"
#include "GuestWrittenContent.h"
#include "LoggingService.h"
#include "MeteredBundleCopy.h"
#include "SecurityScope.h"
#include "StagedBundleCopy.h"
#include "VMStore.h"
#include "VirtualMachineError.h"

#include <QPointer>

using BundleSkeleton::lastPathComponent;
using BundleSkeleton::standardizedFileURL;

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

/// A backup's failure names the item of the VM, never the hidden folder the copy is staged in.
QString describeBackupFailure(const std::exception &error, const VMBundle &bundle, const QString &stagedURL)
{
    return CopyFailureText::describe(error, {bundle.metadata.name, bundle.bundleURL, {{stagedURL, bundle.bundleURL}}});
}

/// What the backup of `bundle` reads: the VM's folder, confirmed to hold it.
CopiedBundleSource::VM copiedVM(const VMBundle &bundle)
{
    return {bundle.bundleURL, bundle.id(), bundle.metadata.name, VirtualMachineError::Case::backupFailed};
}

} // namespace

VMBackupService::VMBackupService(VMStore &store, SecurityScopedAccess &access, const LoggingService &logging)
    : m_store(store)
    , m_access(access)
    , m_logging(logging)
{
}

VMBundle VMBackupService::bundleForBackup(const QUuid &id) const
{
    const std::optional<VMBundle> found = m_store.bundle(id);
    if (!found)
        throw VirtualMachineError::invalidBundle(QStringLiteral("The selected VM could not be found."));
    if (found->metadata.runtimeState != VMRuntimeState::stopped)
        throw VirtualMachineError::invalidOperation(QStringLiteral("Stop the virtual machine before creating a bundle backup."));
    return *found;
}

QString VMBackupService::reserveBackupURL(const QString &destination, const VMBundle &bundle) const
{
    const SecurityScope scope(m_access, destination);
    return backupDestinationURL(destination, bundle);
}

QString VMBackupService::completeBackup(const VMBundle &bundle, StagedBundleCopy &staged, const QString &destination, const QString &target) const
{
    BundleSkeleton::markBundleFolder(staged.url());
    BundleQuarantine::removeBelow(staged.url());
    // While the copy ran, the name may have been taken.
    const QString free = FileOperations::itemExists(target) ? reserveBackupURL(destination, bundle) : target;
    staged.commit(free);
    staged.finish();
    return free;
}

QString VMBackupService::backupBundle(const QUuid &id, const QString &destination, LeftOutItems *leftOut) const
{
    const VMBundle bundle = bundleForBackup(id);
    {
        const auto scope = m_store.bundleScope(bundle.bundleURL);
        refuseUnreadableGuestContent(GuestWrittenContent::unreadableItem(bundle.bundleURL));
    }
    const QString folder = standardizedFileURL(destination);
    const QString target = reserveBackupURL(folder, bundle);
    // Before anything is staged there: a backup cut short leaves its staging folder to be found at the next load.
    m_store.recentDestinations().remember(folder);

    QString copy;
    QString stagedURL;
    try {
        StagedBundleCopy staged(folder, lastPathComponent(target));
        stagedURL = staged.url();
        {
            const auto scope = m_store.bundleScope(bundle.bundleURL);
            const LeftOutItems passedOver = CopiedBundleSource::open(copiedVM(bundle)).copyInto(staged.url());
            if (leftOut)
                *leftOut = passedOver;
        }
        copy = completeBackup(bundle, staged, folder, target);
    } catch (const SourceFolderChanged &) {
        // The copy is discarded; the list shows each VM where its folder is once reloaded.
        static_cast<void>(m_store.reload());
        throw;
    } catch (const VirtualMachineError &error) {
        if (error.errorCase() == VirtualMachineError::Case::backupFailed)
            throw;
        throw VirtualMachineError(VirtualMachineError::Case::backupFailed, describeBackupFailure(error, bundle, stagedURL));
    } catch (const std::exception &error) {
        throw VirtualMachineError(VirtualMachineError::Case::backupFailed, describeBackupFailure(error, bundle, stagedURL));
    }
    log(QStringLiteral("Backed up %1 to %2").arg(bundle.metadata.name, copy), bundle);
    return copy;
}

QCoro::Task<QString> VMBackupService::backupBundleAsync(QUuid id, QString destination, LeftOutItems *leftOut, BundleCopyProgress progress) const
{
    const VMBundle bundle = bundleForBackup(id);
    const auto tell = [&progress](BundleCopyStep::Phase phase) {
        if (progress)
            progress(BundleCopyStep {BundleCopyStep::Kind::backup, phase, std::nullopt});
    };
    tell(BundleCopyStep::Phase::preparing);
    // The store may go while a step runs on a worker (the application closing): the backup then ends as cancelled.
    const QPointer<VMStore> store(&m_store);
    {
        const auto scope = m_store.bundleScope(bundle.bundleURL);
        const std::optional<QString> unreadable = co_await BackgroundWork::runFor(bundle.bundleURL, &GuestWrittenContent::unreadableItem, bundle.bundleURL);
        if (!store)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        refuseUnreadableGuestContent(unreadable);
    }
    // Every step that touches the disk runs on a worker, the place it works in held open here meanwhile.
    const QString folder = standardizedFileURL(destination);
    QString target;
    {
        const SecurityScope scope(m_access, folder);
        target = co_await BackgroundWork::run(&VMBackupService::backupDestinationURL, folder, bundle);
    }
    if (!store)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // Before anything is staged there: a backup cut short leaves its staging folder to be found at the next load.
    co_await BackgroundWork::run(&RecentDestinations::remember, &m_store.recentDestinations(), folder);
    if (!store)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);

    std::optional<QString> copy;
    QString stagedURL;
    std::exception_ptr failure;
    try {
        stagedURL = co_await BackgroundWork::run(&StagedBundleCopy::create, folder, lastPathComponent(target));
        {
            const auto scope = m_store.bundleScope(bundle.bundleURL);
            const LeftOutItems passedOver
                = co_await MeteredBundleCopy::run(copiedVM(bundle), stagedURL, BundleCopyStep::Kind::backup, progress);
            if (leftOut)
                *leftOut = passedOver;
        }
        if (!store || ApplicationEnding::hasBegun())
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled); // the application is closing; the copy is discarded below
        tell(BundleCopyStep::Phase::finishing);
        const SecurityScope scope(m_access, folder);
        copy = co_await BackgroundWork::run(&VMBackupService::placeBackup, stagedURL, folder, target, bundle);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!stagedURL.isEmpty())
            co_await BackgroundWork::run(&StagedBundleCopy::discard, stagedURL);
        // The copy met another VM's folder: the list shows each VM where its folder is once reloaded.
        if (SourceFolderChanged::isOne(failure) && store)
            co_await store->reload();
        try {
            std::rethrow_exception(failure);
        } catch (const VirtualMachineError &error) {
            if (error.errorCase() == VirtualMachineError::Case::userCancelled
                || error.errorCase() == VirtualMachineError::Case::backupFailed)
                throw;
            throw VirtualMachineError(VirtualMachineError::Case::backupFailed, describe(error));
        } catch (const std::exception &error) {
            throw VirtualMachineError(VirtualMachineError::Case::backupFailed, describeBackupFailure(error, bundle, stagedURL));
        }
    }
    if (store)
        log(QStringLiteral("Backed up %1 to %2").arg(bundle.metadata.name, *copy), bundle);
    co_return *copy;
}

QString VMBackupService::placeBackup(const QString &stagedURL, const QString &destination, const QString &target, const VMBundle &bundle)
{
    BundleSkeleton::markBundleFolder(stagedURL);
    BundleQuarantine::removeBelow(stagedURL);
    // While the copy ran, the name may have been taken.
    const QString free = FileOperations::itemExists(target) ? backupDestinationURL(destination, bundle) : target;
    StagedBundleCopy::commitAt(stagedURL, free);
    StagedBundleCopy::finishAt(free);
    return free;
}

void VMBackupService::refuseUnreadableGuestContent(const std::optional<QString> &unreadable)
{
    // Refused before anything is written: a copy that stopped at the guest's item would be thrown away anyway.
    if (unreadable)
        throw VirtualMachineError(VirtualMachineError::Case::backupFailed, *unreadable);
}

QString VMBackupService::backupDestinationURL(const QString &destination, const VMBundle &bundle)
{
    FileOperations::createFolders(destination);
    return BundleFolderNaming::availableBundleURL(destination, BundleFolderNaming::sanitizedBaseName(bundle.metadata.name));
}

void VMBackupService::log(const QString &message, const VMBundle &bundle) const
{
    m_logging.log(message, QStringLiteral("Store"), bundle);
}
