// SPDX-License-Identifier: MIT
#include "VMCloneService.h"

#include "ApplicationEnding.h"
#include "BackgroundWork.h"
#include "BundleFolderNaming.h"
#include "BundleSkeleton.h"
#include "CopiedBundleSource.h"
#include "CopyFailureText.h"
#include "DiskSync.h"
#include "ExtendedAttributes.h"
#include "FileOperations.h"
#include "GuestWrittenContent.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "MachineIdentityService.h"
#include "MeteredBundleCopy.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "StagedBundleCopy.h"
#include "StagingMarker.h"
#include "VMStore.h"
#include "VirtualMachineError.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace {

using Layout = VMBundle::Layout;

QString parentFolder(const QString &bundleURL)
{
    return QFileInfo(BundleSkeleton::standardizedFileURL(bundleURL)).path();
}

/// Our own refusals reach the caller as they are; the host's failures become cloneFailed, naming the source's item for the staged copy's.
VirtualMachineError cloneError(const std::exception &error, const VMBundle &source, const QString &stagedURL)
{
    if (const auto *own = dynamic_cast<const VirtualMachineError *>(&error))
        return *own;
    const CopyFailureText::Places places{source.metadata.name, source.bundleURL, {{stagedURL, source.bundleURL}}};
    return VirtualMachineError(VirtualMachineError::Case::cloneFailed, CopyFailureText::describe(error, places));
}

/// What the clone of `source` reads: the VM's folder, confirmed to hold it.
CopiedBundleSource::VM copiedVM(const VMBundle &source)
{
    return {source.bundleURL, source.id(), source.metadata.name, VirtualMachineError::Case::cloneFailed};
}

/// Refused before anything is written: a copy that stopped at the guest's item would be thrown away anyway.
void refuseUnreadableGuestContent(const std::optional<QString> &unreadable)
{
    if (unreadable)
        throw VirtualMachineError(VirtualMachineError::Case::cloneFailed, *unreadable);
}

void emptyFolder(const QString &folder)
{
    if (!FileOperations::itemExists(folder))
        return;
    FileOperations::removeEntries(folder);
    // The copy was synced whole: what left it must be gone for good too before it is published.
    DiskSync::syncItem(folder);
}

/// The copy does not carry extended attributes, so the large platform files get their backup exclusion again.
void markPlatformFiles(const Layout &layout)
{
    for (const QString &file : {layout.diskImageURL(), layout.auxiliaryStorageURL(), layout.hardwareModelURL(), layout.machineIdentifierURL()}) {
        try {
            if (FileOperations::itemExists(file))
                ExtendedAttributes::setExcludedFromBackup(file);
        } catch (const PlatformError &) {
            // Only backup tools read the flag.
        }
    }
}

void removeQuietly(const QString &path) noexcept
{
    try {
        if (FileOperations::itemExists(path))
            FileOperations::removeItem(path);
    } catch (const std::exception &) {
    }
}

/// The clone's record: the source's, with an identifier, a name and times of its own, and stopped.
VMBundle cloneRecord(const VMBundle &source, const QString &displayName, bool preserveSavedState)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    VMBundle clone;
    clone.sharedFolders = source.sharedFolders;
    clone.firstBootConfig = source.firstBootConfig;
    clone.metadata = source.metadata;
    clone.metadata.id = QUuid::createUuid();
    clone.metadata.name = displayName;
    clone.metadata.createdAt = now.addMSecs(-now.time().msec()); // whole seconds, as the file keeps them
    clone.metadata.updatedAt = clone.metadata.createdAt;
    clone.metadata.runtimeState = VMRuntimeState::stopped;
    if (!preserveSavedState) {
        clone.metadata.hasSavedState = false;
        clone.metadata.savedState.reset();
    }
    return clone;
}

/**
 * Gives the copy staged at `stagedURL` what the clone's record says and
 * answers the record with the folder the clone takes, the free name for it
 * in `parent`. The copy is not moved there yet.
 */
VMBundle prepareClone(VMBundle clone, const QString &stagedURL, const QString &parent, bool regenerateMachineIdentifier,
                      bool preserveSavedState, const MachineIdentityService *identities)
{
    const Layout stagedLayout{stagedURL};
    if (!preserveSavedState)
        emptyFolder(stagedLayout.savedStateDirectoryURL());
    if (regenerateMachineIdentifier)
        identities->write(MacMachineIdentifier::generate(), stagedLayout.machineIdentifierURL());
    markPlatformFiles(stagedLayout);

    // The free name is taken only now, so that a bundle made meanwhile under the same name is never overwritten.
    const QString destination = BundleFolderNaming::availableBundleURL(parent, BundleFolderNaming::sanitizedBaseName(clone.metadata.name));
    clone.bundleURL = destination;
    clone.metadata.bundleName = BundleSkeleton::lastPathComponent(destination);
    // The copy takes its own identity before it takes its name: renamed with the source's metadata, a crash in
    // between would leave a second bundle claiming to be the source.
    FileOperations::writeAtomically(stagedLayout.metadataURL(), sharedJSONEncoder().encode(clone.metadata));
    return clone;
}

/// prepareClone(), then the copy takes its name; for a worker thread.
VMBundle placeClone(VMBundle clone, const QString &stagedURL, const QString &parent, bool regenerateMachineIdentifier, bool preserveSavedState,
                    const MachineIdentityService *identities)
{
    VMBundle placed = prepareClone(std::move(clone), stagedURL, parent, regenerateMachineIdentifier, preserveSavedState, identities);
    StagedBundleCopy::commitAt(stagedURL, placed.bundleURL);
    return placed;
}

/// Removes a clone that failed, staged or already in place under its name, with any protection mirror made for it.
void discardClone(const QString &url) noexcept
{
    StagedBundleCopy::discard(url);
    removeQuietly(ProtectionMirror::mirrorURL(url));
}

} // namespace

VMCloneService::VMCloneService(VMStore &store, const MachineIdentityService &machineIdentityService, const LoggingService &logging)
    : m_store(store)
    , m_machineIdentityService(machineIdentityService)
    , m_logging(logging)
{
}

QString VMCloneService::displayName(const VMBundle &source, const std::optional<QString> &name)
{
    if (name && !name->trimmed().isEmpty())
        return *name;
    return source.metadata.name + QStringLiteral(" Copy");
}

VMBundle VMCloneService::clone(const VMBundle &source, const std::optional<QString> &name, bool regenerateMachineIdentifier,
                               bool preserveSavedState, LeftOutItems *leftOut) const
{
    const QString cloneName = displayName(source, name);
    refuseUnreadableGuestContent(GuestWrittenContent::unreadableItem(source.bundleURL));
    QString stagedURL;
    try {
        StagedBundleCopy staged(parentFolder(source.bundleURL), BundleFolderNaming::sanitizedBaseName(cloneName));
        stagedURL = staged.url();
        const LeftOutItems passedOver = CopiedBundleSource::open(copiedVM(source)).copyInto(staged.url());
        if (leftOut)
            *leftOut = passedOver;
        return completeClone(source, staged, cloneName, regenerateMachineIdentifier, preserveSavedState);
    } catch (const SourceFolderChanged &) {
        // The copy is discarded; the list shows each VM where its folder is once reloaded.
        static_cast<void>(m_store.reload());
        throw;
    } catch (const std::exception &error) {
        throw cloneError(error, source, stagedURL);
    }
}

QCoro::Task<VMBundle> VMCloneService::cloneAsync(VMBundle source, std::optional<QString> name, bool regenerateMachineIdentifier,
                                                 bool preserveSavedState, LeftOutItems *leftOut, BundleCopyProgress progress) const
{
    const QString cloneName = displayName(source, name);
    const auto tell = [&progress](BundleCopyStep::Phase phase) {
        if (progress)
            progress(BundleCopyStep {BundleCopyStep::Kind::clone, phase, std::nullopt});
    };
    tell(BundleCopyStep::Phase::preparing);
    const QPointer<VMStore> store(&m_store);
    refuseUnreadableGuestContent(co_await BackgroundWork::runFor(source.bundleURL, &GuestWrittenContent::unreadableItem, source.bundleURL));
    // Every step that touches the disk runs on a worker; the staged copy is discarded there too when one fails.
    const QString folder = parentFolder(source.bundleURL);
    QString stagedURL;
    std::optional<QString> placed;
    std::optional<VMBundle> made;
    std::exception_ptr failure;
    try {
        stagedURL = co_await BackgroundWork::run(&StagedBundleCopy::create, folder, BundleFolderNaming::sanitizedBaseName(cloneName));
        const LeftOutItems passedOver = co_await MeteredBundleCopy::run(copiedVM(source), stagedURL, BundleCopyStep::Kind::clone, progress);
        if (leftOut)
            *leftOut = passedOver;
        // Quitting leaves no clone half made: the staged copy is discarded below.
        ApplicationEnding::throwIfBegun();
        tell(BundleCopyStep::Phase::finishing);
        const VMBundle clone = co_await BackgroundWork::run(&placeClone, cloneRecord(source, cloneName, preserveSavedState), stagedURL, folder,
                                                            regenerateMachineIdentifier, preserveSavedState, &m_machineIdentityService);
        placed = clone.bundleURL;
        made = co_await m_store.updateBundleAsync(clone);
        // Only now is the clone protected; cut short before this, the next load sees the marker and protects it.
        co_await BackgroundWork::run(&StagedBundleCopy::finishAt, clone.bundleURL);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!stagedURL.isEmpty())
            co_await BackgroundWork::run(&discardClone, placed.value_or(stagedURL));
        // The copy met another VM's folder: the list shows each VM where its folder is once reloaded.
        if (SourceFolderChanged::isOne(failure) && store)
            co_await store->reload();
        try {
            std::rethrow_exception(failure);
        } catch (const VirtualMachineError &error) {
            // A clone stopped by quitting is no failure of the clone.
            if (error.errorCase() == VirtualMachineError::Case::userCancelled)
                throw;
            throw cloneError(error, source, stagedURL);
        } catch (const std::exception &error) {
            throw cloneError(error, source, stagedURL);
        }
    }
    m_logging.log(QStringLiteral("Cloned %1 to %2").arg(source.metadata.name, made->metadata.name), QStringLiteral("Clone"), *made);
    co_return m_store.bundle(made->id()).value_or(*made);
}

VMBundle VMCloneService::completeClone(const VMBundle &source, StagedBundleCopy &staged, const QString &displayName,
                                       bool regenerateMachineIdentifier, bool preserveSavedState) const
{
    const VMBundle clone = prepareClone(cloneRecord(source, displayName, preserveSavedState), staged.url(), parentFolder(source.bundleURL),
                                        regenerateMachineIdentifier, preserveSavedState, &m_machineIdentityService);
    staged.commit(clone.bundleURL);
    try {
        m_store.updateBundle(clone);
    } catch (...) {
        discardClone(clone.bundleURL);
        throw;
    }
    // Only now is the clone protected; cut short before this, the next load sees the marker and protects it.
    staged.finish();
    m_logging.log(QStringLiteral("Cloned %1 to %2").arg(source.metadata.name, displayName), QStringLiteral("Clone"), clone);
    return m_store.bundle(clone.id()).value_or(clone);
}
