// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"
#include "VMSavedState.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class LoggingService;
class VirtualMachineSession;
struct SaveFolders;

/**
 * Suspends a VM to disk: writes the machine's whole state to
 * SavedState/MachineState.bin in its bundle, and discards that file. The
 * coordinator records the result in the metadata and decides when the file
 * is used. GUI thread only.
 *
 * A save goes to a temporary file beside the old state, which it replaces
 * only once the machine reports success: a failed save leaves the previous
 * state, and the record of it, as they were. During a save the session goes
 * from running (paused first) or paused to saving and back to paused, also
 * when the save fails, unless the machine failed or stopped meanwhile: then
 * the session keeps the state its machine's events gave it. The record's
 * size is what the file takes on disk: the state file is sparse. The record
 * also names the machine the state was saved from and the version of the
 * QEMU that saved it.
 *
 * @code
 * const VMSavedState saved = co_await saveRestore.saveState(*session);
 * @endcode
 */
class VMSaveRestoreService final
{
public:
    explicit VMSaveRestoreService(const LoggingService &loggingService);

    /**
     * Saves the session's machine and returns the record of the new file.
     * A machine that neither runs nor is paused is refused with
     * invalidOperation before anything changes.
     * Throws VirtualMachineError (saveStateFailed) when the configuration
     * cannot be saved, when the session's shared folders have stopped (at
     * once, with the session's sentence), when the running machine refuses
     * (QEMU reports a migration blocker, or a shared-folder server cannot migrate; the
     * machine is left as it was) or the machine fails to save; the machine's pause failure and the host's
     * PlatformError as they come; runtimeError when the session is closed
     * while the machine works.
     */
    QCoro::Task<VMSavedState> saveState(VirtualMachineSession &session) const;

    /**
     * Deletes the bundle's state file, a state this run set aside and the
     * record of its origin when there are; the SavedState folder stays.
     * Throws PlatformError.
     */
    void discardSavedState(const QString &bundleURL) const;

    /**
     * Makes the bundle's state file unusable before its guest may run on
     * from it: renamed within SavedState to a hidden name of this run (one
     * that no load offers, and that the load after this run removes as a
     * leftover) and the folder synced, so no kill, crash or power cut from
     * then on brings the state back. Returns the hidden name; none when the
     * bundle has no state file. Throws PlatformError: the state is then
     * where it was.
     */
    std::optional<QString> setStateAside(const QString &bundleURL) const;

    /**
     * Puts a state set aside by setStateAside() back under its own name and
     * syncs the folder, for a machine that did not run after all. A state
     * found in its place meanwhile is newer and stays: the one set aside is
     * removed. Throws PlatformError.
     */
    void putStateBack(const QString &bundleURL, const QString &setAsideName) const;

private:
    /// Has the paused machine write its state into `staging` and puts the whole file in place; a failure leaves no part of it there.
    QCoro::Task<VMSavedState> saveIntoStagingFolder(QPointer<VirtualMachineSession> guard, VMBundle bundle,
                                                    std::shared_ptr<const SaveFolders> folders, bool pausedForTheSave) const;

    const LoggingService &m_loggingService;
};
