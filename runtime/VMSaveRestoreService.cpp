// SPDX-License-Identifier: MIT
#include "VMSaveRestoreService.h"

#include "BackgroundWork.h"
#include "BundleItemLinks.h"
#include "ConfinedFolder.h"
#include "ConfirmedBundleFolder.h"
#include "DiskSync.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "LoggingService.h"
#include "MachineOperationTimeout.h"
#include "OwnTemporaryFiles.h"
#include "PlatformError.h"
#include "ProcessRun.h"
#include "SavedStateOrigin.h"
#include "StagingFolder.h"
#include "StagingMarker.h"
#include "VMBundle.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSession.h"
#include "WriteSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

/**
 * The folders a save works in, opened once and confirmed to be the VM's:
 * every step of the save reaches its files through them, never by a path
 * looked up again, so a bundle folder swapped or replaced meanwhile receives
 * nothing of this VM. Only QEMU writes by path, into the staging folder,
 * whose random name no other folder holds: after a swap its write finds no
 * folder and fails.
 */
struct SaveFolders {
    ConfirmedBundleFolder bundle;
    ConfinedFolder savedState;
    ConfinedFolder staging;
    QString stagingName;
};

namespace {

/// The name of the state file as QEMU writes it, inside its staging folder, before it replaces the old state.
const QString partialStateFileName = OwnTemporaryFiles::savedStateFileName.toString();

/// The name of the state file inside the bundle's SavedState folder.
const QString stateFileName = VMBundle::Layout::savedStateFileRelativePath.mid(VMBundle::Layout::savedStateDirectoryName.size() + 1).toString();

VirtualMachineError sessionClosed()
{
    return VirtualMachineError(VirtualMachineError::Case::runtimeError, QStringLiteral("The virtual machine was closed before its state was saved."));
}

using SharedSaveFolders = std::shared_ptr<const SaveFolders>;

/// The bundle's SavedState folder and, inside it, the marked staging folder a save writes its state into.
SharedSaveFolders makeStagingFolder(const QString &bundleURL, const ConfirmedBundleFolder::Occupant &occupant)
{
    ConfirmedBundleFolder bundle = ConfirmedBundleFolder::open(bundleURL, occupant);
    ConfinedFolder savedState = bundle.folder().createSubfolder(VMBundle::Layout::savedStateDirectoryName.toString());
    ConfinedFolder staging = StagingFolder::createIn(savedState, partialStateFileName);
    QString stagingName = staging.path().mid(savedState.path().size() + 1);
    return std::make_shared<const SaveFolders>(SaveFolders{std::move(bundle), std::move(savedState), std::move(staging), std::move(stagingName)});
}

/// Removes the staging folder with whatever the save left in it; what cannot be removed keeps its marker for the next library load.
void removeStagingFolder(const SharedSaveFolders &folders) noexcept
{
    try {
        StagingMarker::removeMarkedFolderIn(folders->savedState, folders->stagingName);
    } catch (const std::exception &) {
    }
}

/// A save whose bundle folder no longer is where the list has it is told so, rather than by the failure its loss caused.
void refuseMovedFolder(const SharedSaveFolders &folders, const VMBundle &bundle)
{
    folders->bundle.confirmStillAt(bundle.bundleURL, bundle.metadata.name);
}

/// Whether the bundle folder is still where the list has it; a look that fails says nothing of a move.
bool folderStayed(const SharedSaveFolders &folders, const VMBundle &bundle)
{
    try {
        refuseMovedFolder(folders, bundle);
        return true;
    } catch (const BundleFolderChanged &) {
        return false;
    } catch (const std::exception &) {
        return true;
    }
}

/**
 * Puts the whole state file in place of the old one, records the bundle it
 * was saved in and measures it. The file is as long as the guest's memory
 * but holds only the pages the guest used: what it takes on disk is the
 * size that matters. A bundle folder that moved while the state was written
 * keeps its old state: the new one goes with the staging folder.
 */
VMSavedState putStateInPlace(const SharedSaveFolders &folders, const VMBundle &bundle, const std::optional<VMMachineModel> &machineModel,
                             const LoggingService *logging)
{
    const ConfinedFolder &savedState = folders->savedState;
    refuseMovedFolder(folders, bundle);
    // The old state goes only for the whole new one, synced by the machine, and the folder is synced after.
    WriteSteps::reach(WriteSteps::Step::rename, savedState.pathOf(stateFileName));
    if (::renameat(folders->staging.descriptor(), QFile::encodeName(partialStateFileName).constData(), savedState.descriptor(),
                   QFile::encodeName(stateFileName).constData())
        != 0)
        throw PlatformError::posix(errno, savedState.pathOf(stateFileName));
    DiskSync::syncDescriptor(savedState.descriptor(), savedState.path());
    // The staging folder goes before the folder that held it is synced for the last time, so that a power cut cannot
    // bring it back: the record's write below syncs it.
    removeStagingFolder(folders);
    try {
        SavedStateOrigin::record(bundle.id(), folders->bundle.folder(), savedState, machineModel);
    } catch (const PlatformError &error) {
        SavedStateOrigin::forget(savedState);
        logging->log(QStringLiteral("Could not record which bundle the state of %1 was saved in: %2").arg(bundle.metadata.name, error.description()),
                     QStringLiteral("SaveRestore"), bundle);
    }
    VMSavedState saved;
    saved.relativePath = VMBundle::Layout::savedStateFileRelativePath.toString();
    saved.createdAt = FileMeasurements::birthTimeAt(savedState.descriptor(), stateFileName, savedState.pathOf(stateFileName));
    saved.fileSizeBytes = FileMeasurements::allocatedSizeAt(savedState.descriptor(), stateFileName, savedState.pathOf(stateFileName));
    return saved;
}

/**
 * A machine that is still there stays paused after a failed save. One that
 * failed or stopped meanwhile has told the session so through its events,
 * and the session keeps showing that: never a paused machine that no longer
 * exists. (An end still on its way arrives as an event after this.)
 */
void showStateAfterFailedSave(VirtualMachineSession &session)
{
    if (!session.virtualMachine().canStart())
        session.setRuntimeState(VMRuntimeState::paused);
}

/// Whether the machine was given up on as it failed: it is not left paused, whatever it said last.
bool endsTheMachine(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VirtualizationError &error) {
        return error.code() == VirtualizationError::Code::machineUnresponsive;
    } catch (...) {
        return false;
    }
}

/// The description of what the machine threw: the layer's own, or whatever else it was.
QString describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VirtualizationError &error) {
        return error.localizedDescription();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

/// Whether the save failed because the disk that holds the bundle is full: the host's own error, or QEMU's words for it.
bool isDiskFull(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PlatformError &error) {
        return error.domain() == PlatformError::Domain::posix && (error.code() == ENOSPC || error.code() == EDQUOT);
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        return text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))) || text.contains(QString::fromLocal8Bit(std::strerror(EDQUOT)));
    }
}

/**
 * What the user reads of a save that failed once the machine was paused for
 * it. The files it names are hidden ones of the save's own work, gone by
 * now, so the sentence names none; the log keeps the machine's words. A
 * machine that is still there is paused, and the user is told how to go on.
 */
QString failedSaveSentence(const std::exception_ptr &failure, const QString &stagingFolder, bool machinePaused)
{
    const bool diskFull = isDiskFull(failure);
    QString sentence;
    if (diskFull) {
        sentence = QStringLiteral("The disk that holds the VM has no room left for its state.");
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const PlatformError &error) {
            sentence = error.domain() == PlatformError::Domain::posix
                ? QStringLiteral("The state file could not be written: ") + QString::fromLocal8Bit(std::strerror(error.code())) + QLatin1Char('.')
                : QStringLiteral("The state file could not be written.");
        } catch (const std::exception &) {
            sentence = describe(failure);
            sentence.replace(QRegularExpression(QRegularExpression::escape(stagingFolder) + QStringLiteral(R"([^\s'"]*)")),
                             QStringLiteral("the new state file"));
            if (!sentence.endsWith(QLatin1Char('.')))
                sentence += QLatin1Char('.');
        }
    }
    if (machinePaused) {
        sentence += QStringLiteral(" Nothing was saved, and the VM stays paused: Resume goes on where it left off, or ")
                    + (diskFull ? QStringLiteral("free some space and save again.") : QStringLiteral("Save State tries again."));
    }
    return sentence;
}

/// How the name of a state set aside begins; a run's own suffix (ProcessRun) follows.
QString setAsideStatePrefix()
{
    return QLatin1Char('.') + stateFileName + QStringLiteral(".resumed-");
}

bool isSetAsideByThisRun(const QString &name)
{
    return name.startsWith(setAsideStatePrefix()) && ProcessRun::tagOf(QFile::encodeName(name)) == ProcessRun::tag();
}

/**
 * The bundle's SavedState folder, reached from the bundle's own folder
 * without following a link: a SavedState or state file brought in as a link
 * is refused, never worked in. None when the bundle or the folder is gone.
 */
std::optional<ConfinedFolder> openSavedStateFolder(const QString &bundleURL)
{
    using Layout = VMBundle::Layout;
    std::optional<ConfinedFolder> bundle;
    try {
        bundle.emplace(ConfinedFolder::open(bundleURL));
    } catch (const PlatformError &error) {
        if (error.domain() != PlatformError::Domain::posix || error.code() != ENOENT)
            throw;
        return std::nullopt;
    }
    BundleItemLinks::refuseItem(*bundle, Layout::savedStateFileRelativePath);
    const QString folderName = Layout::savedStateDirectoryName.toString();
    if (!bundle->contains(folderName))
        return std::nullopt;
    return bundle->subfolder(folderName);
}

} // namespace

VMSaveRestoreService::VMSaveRestoreService(const LoggingService &loggingService)
    : m_loggingService(loggingService)
{
}

QCoro::Task<VMSavedState> VMSaveRestoreService::saveState(VirtualMachineSession &session) const
{
    const LoggingService &logging = m_loggingService;
    const QPointer<VirtualMachineSession> guard(&session);
    const VMBundle bundle = session.bundle();
    const VMBundle::Layout layout = bundle.layout();
    const VirtualMachineConfiguration &configuration = session.configuration();

    try {
        configuration.validateSaveRestoreSupport();
    } catch (const VirtualizationError &refusal) {
        throw VirtualMachineError(VirtualMachineError::Case::saveStateFailed, refusal.localizedDescription());
    }
    const VirtualMachine::State machineState = session.virtualMachine().state();
    if (machineState != VirtualMachine::State::running && machineState != VirtualMachine::State::paused)
        throw VirtualMachineError::invalidOperation(
            QStringLiteral("The virtual machine cannot save its state while it is %1.").arg(VirtualMachine::stateName(machineState)));
    // The migration would wait for the share's server and fail only after seconds; the reason is known now.
    if (const std::optional<QString> &sharesStopped = session.sharedFoldersStopMessage())
        throw VirtualMachineError(VirtualMachineError::Case::saveStateFailed, *sharesStopped);

    // The running machine is asked before it is paused: a refused save leaves it running and writes nothing.
    std::exception_ptr refusal;
    try {
        co_await MachineOperationTimeout::bound(session.virtualMachine().validateSaveMachineStateSupport(), MachineOperationTimeout::operationLimit);
    } catch (...) {
        refusal = std::current_exception();
    }
    if (!guard)
        throw sessionClosed();
    if (refusal)
        throw VirtualMachineError(VirtualMachineError::Case::saveStateFailed, describe(refusal));

    // A guest paused here, not by its user, may run while the save begins and name its free pages.
    const bool pausedForTheSave = guard->virtualMachine().state() == VirtualMachine::State::running;
    if (pausedForTheSave) {
        co_await MachineOperationTimeout::bound(guard->virtualMachine().pause(), MachineOperationTimeout::operationLimit);
        if (!guard)
            throw sessionClosed();
        guard->setRuntimeState(VMRuntimeState::paused);
    }

    // The state is written inside a marked staging folder, which goes when the save ends: cut short by a crash, it is
    // found by the next library load, while a save that runs, here or in another instance, is left alone. The folders
    // are made, synced and removed on workers, as the state is put in place: the GUI thread never waits for the disk.
    const SharedSaveFolders folders = co_await BackgroundWork::runFor(bundle.bundleURL, &makeStagingFolder, bundle.bundleURL,
                                                                      ConfirmedBundleFolder::Occupant{bundle.id(), bundle.metadata.name});
    std::exception_ptr failure;
    std::optional<VMSavedState> saved;
    try {
        saved = co_await saveIntoStagingFolder(guard, bundle, folders, pausedForTheSave);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await BackgroundWork::runFor(bundle.bundleURL, &removeStagingFolder, folders);
    if (failure)
        std::rethrow_exception(failure);
    logging.log(QStringLiteral("Saved VM state for ") + bundle.metadata.name, QStringLiteral("SaveRestore"), bundle);
    co_return *saved;
}

QCoro::Task<VMSavedState> VMSaveRestoreService::saveIntoStagingFolder(QPointer<VirtualMachineSession> guard, VMBundle bundle,
                                                                      SharedSaveFolders folders, bool pausedForTheSave) const
{
    const LoggingService &logging = m_loggingService;
    const QString staging = folders->staging.path();
    const QString partialFile = folders->staging.pathOf(partialStateFileName);

    if (!guard)
        throw sessionClosed();
    guard->setRuntimeState(VMRuntimeState::saving);
    std::exception_ptr failure;
    try {
        // No time is set for the whole: a save takes as long as the memory needs, and the machine gives up one that
        // stops moving.
        co_await guard->virtualMachine().saveMachineStateTo(
            partialFile, pausedForTheSave ? VirtualMachine::SaveStart::mayRunBriefly : VirtualMachine::SaveStart::keepPaused);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // QEMU's write found no folder when the bundle's was swapped meanwhile: that is what the user is told.
        const bool stayed = co_await BackgroundWork::runFor(bundle.bundleURL, &folderStayed, folders, bundle);
        if (guard && !endsTheMachine(failure))
            showStateAfterFailedSave(*guard);
        logging.log(QStringLiteral("Could not save the state of %1: %2").arg(bundle.metadata.name, describe(failure)), QStringLiteral("SaveRestore"),
                    bundle);
        if (!stayed)
            throw BundleFolderChanged(bundle.metadata.name, bundle.bundleURL);
        throw VirtualMachineError(VirtualMachineError::Case::saveStateFailed,
                                  failedSaveSentence(failure, staging, guard && guard->runtimeState() == VMRuntimeState::paused && !endsTheMachine(failure)));
    }
    if (!guard)
        throw sessionClosed();

    guard->setRuntimeState(VMRuntimeState::paused);
    // What the state was saved from, which its restore must give it again, and the QEMU that wrote it.
    const std::optional<VMMachineModel> machineModel = guard->configuration().machineModel;
    const QString qemuVersion = guard->virtualMachine().qemuVersion();
    VMSavedState saved = co_await BackgroundWork::runFor(bundle.bundleURL, &putStateInPlace, folders, bundle, machineModel, &logging);
    saved.machineModel = machineModel;
    if (!qemuVersion.isEmpty())
        saved.qemuVersion = qemuVersion;
    co_return saved;
}

void VMSaveRestoreService::discardSavedState(const QString &bundleURL) const
{
    std::optional<ConfinedFolder> savedState = openSavedStateFolder(bundleURL);
    bool removed = false;
    if (savedState) {
        if (savedState->contains(stateFileName)) {
            savedState->removeItem(stateFileName);
            removed = true;
        }
        // A state set aside for a guest that ran, or may have: a run that ended left its own to the next load.
        ConfinedFolder::Listing listing = savedState->listing();
        while (const std::optional<ConfinedFolder::Entry> entry = listing.next()) {
            if (isSetAsideByThisRun(entry->name)) {
                savedState->removeItem(entry->name);
                removed = true;
            }
        }
    }
    // The record of where the state was saved goes with it: left behind, it would judge the next state by this one's bundle.
    removed = SavedStateOrigin::remove(bundleURL) || removed;
    // Both removals reach the disk before this returns: a state that came back after a power cut would be offered
    // again, over a disk that has moved on.
    if (removed && savedState)
        DiskSync::syncDescriptor(savedState->descriptor(), savedState->path());
}

std::optional<QString> VMSaveRestoreService::setStateAside(const QString &bundleURL) const
{
    const std::optional<ConfinedFolder> savedState = openSavedStateFolder(bundleURL);
    if (!savedState || !savedState->contains(stateFileName))
        return std::nullopt;
    const QString setAsideName = setAsideStatePrefix() + QString::fromLatin1(ProcessRun::temporarySuffix().mid(1));
    savedState->renameItem(stateFileName, setAsideName, false);
    // Only once the folder says so on the disk may the guest run: a power cut must not bring the old name back.
    DiskSync::syncDescriptor(savedState->descriptor(), savedState->path());
    return setAsideName;
}

void VMSaveRestoreService::putStateBack(const QString &bundleURL, const QString &setAsideName) const
{
    const std::optional<ConfinedFolder> savedState = openSavedStateFolder(bundleURL);
    if (!savedState || !isSetAsideByThisRun(setAsideName) || !savedState->contains(setAsideName))
        throw PlatformError::posix(ENOENT, VMBundle::Layout{bundleURL}.savedStateDirectoryURL() + QLatin1Char('/') + setAsideName);
    if (savedState->contains(stateFileName))
        savedState->removeItem(setAsideName);
    else
        savedState->renameItem(setAsideName, stateFileName, false);
    DiskSync::syncDescriptor(savedState->descriptor(), savedState->path());
}
