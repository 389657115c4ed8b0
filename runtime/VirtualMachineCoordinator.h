// SPDX-License-Identifier: MIT
#pragma once

#include "BundleWriteQueue.h"
#include "LeftOutItems.h"
#include "QemuMachineCatalog.h"
#include "VMBundle.h"
#include "VMDiskExpansionResult.h"
#include "SharedOutcome.h"
#include "StartUnderWay.h"
#include "VMOperationLeases.h"
#include "VMRuntimeState.h"
#include "VMStoppedSettings.h"
#include "VirtualMachineSession.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

class ConfinedFolder;
class DiskImageService;
class LoggingService;
class QEMUMachines;
class SecurityScopedAccess;
class VMCloneService;
class VMGuestAutomationService;
class VMLinuxGuestToolsService;
class VMRuntimeService;
class VMSaveRestoreService;
class VMSharedFolderService;
class VMStore;
class VirtualMachineSessionTable;

/**
 * The one place that starts virtual machines and changes a stopped VM's
 * bundle. It keeps one runtime session per VM in its session table, applies
 * the guards that protect a VM (installed, stopped, no saved state) and is
 * the only writer of a VM's stored run state: whatever it learns about a
 * running machine goes back into the bundle's metadata through the store.
 *
 * Every guard reads the state at the moment of the call. A VM counts as
 * active while its session is in any state but stopped (or error while its
 * machine still runs) and, for Windows guests that run without a session,
 * while QEMU runs it; such a guest whose QEMU failed is in the error state
 * until it is stopped or started again (qemuFailure() says why).
 * effectiveRuntimeState() is the one live answer to "what is this VM
 * doing" that screens and guards read. A VM whose files a
 * long operation is copying, or that is starting, holds a lease (leases());
 * start, delete, settings, disk growth and clone are refused while it is
 * held, and the screens refuse rename and colour tag alike. Refusals are
 * VirtualMachineError invalidOperation; a VM the store does not know is
 * invalidBundle "The selected VM could not be found."; the errors of the
 * store and the services are passed on unchanged. GUI thread only.
 *
 * @code
 * VirtualMachineCoordinator coordinator({store, sessions, runtime, disks, sharedFolders, automation, linuxTools, saveRestore, clones,
 *                                        logging, access, qemuMachines});
 * const std::shared_ptr<VirtualMachineSession> session = co_await coordinator.start(id, false);
 * co_await coordinator.pause(id);
 * @endcode
 */
class VirtualMachineCoordinator final : public QObject
{
    Q_OBJECT

public:
    struct Services {
        VMStore &store;
        VirtualMachineSessionTable &sessions;
        const VMRuntimeService &runtime;
        const DiskImageService &diskImages;
        const VMSharedFolderService &sharedFolders;
        const VMGuestAutomationService &guestAutomation;
        const VMLinuxGuestToolsService &linuxGuestTools;
        const VMSaveRestoreService &saveRestore;
        const VMCloneService &clones;
        const LoggingService &logging;
        SecurityScopedAccess &access;
        QEMUMachines &qemuMachines;
    };

    /// Why a Windows VM's state is not saved; the detail of recordSavedState()'s refusal, and what the screens say instead of offering it.
    static constexpr QStringView windowsSaveStateRefusal
        = u"Windows VMs run on the QEMU engine, which does not save a machine's state: its memory and its TPM emulator's state (swtpm) "
          u"would have to be saved together. Shut Windows down instead.";
    /// Why a saved state is not resumed in a bundle folder other than the one it was saved in (a copy, or the bundle moved to another disk).
    static constexpr QStringView copiedStateRefusal
        = u"This VM's bundle is not the folder its state was saved in: it was copied, or moved to another disk, since. A saved state can "
          u"only be resumed in the folder it was saved in, so this VM must start afresh: Start boots it and discards the saved state.";

    /// Why a paused VM with a saved state was not resumed: its state could not be set aside first.
    static constexpr QStringView stateNotSetAside
        = u"The VM stays paused: its saved state could not be set aside, which must happen before the guest runs on from it. The log "
          u"says why. Resume tries again; Stop, then Start, boots the VM afresh.";

    /// What a start holds the VM's lease as, from its first check until its run state is stored.
    static constexpr QStringView startOperation = u"A start";
    /// Why anything but a stop is refused while the VM starts, wherever it is asked: the start's lease's refusal.
    static QString startRefusal();
    /// What a start that a stop ended fails with (runtimeError).
    static constexpr QStringView startStopped = StartUnderWay::stoppedText;
    /// Whether `error` is how a start ends when a stop asked it to give up: what the user asked for, no failure to tell.
    static bool isStartEndedByStop(const std::exception &error);
    /// Whether a start of the VM is under way: it holds the VM's lease as startOperation.
    bool isStartInProgress(const QUuid &id) const;

    /// How long a start may take from the user's press until its machine runs, as the machines' own limit.
    static constexpr std::chrono::milliseconds defaultStartLimit = std::chrono::seconds(30);

    explicit VirtualMachineCoordinator(Services services, QObject *parent = nullptr);
    ~VirtualMachineCoordinator() override;

    /// Sets the limit of the starts asked for from now on, for those steps that come before their machine.
    void setStartLimit(std::chrono::milliseconds limit) { m_startLimit = limit; }
    /**
     * How many preparations of starts are still running: a start given up
     * (stopped, or past its limit) leaves its preparation to end by itself,
     * once the disk it waits on answers; it gives up at its next step. They
     * use the coordinator's services, which must outlive them.
     */
    int preparationsUnderWay() const { return m_preparationsUnderWay; }
    /// The VM's start under way, while there is one: how long it has stood still, and its looks at whether it moves.
    std::shared_ptr<const StartUnderWay> startUnderWay(const QUuid &id) const { return m_starts.value(id); }

    VirtualMachineSessionTable &sessions() const { return m_sessions; }
    VMOperationLeases &leases() { return m_leases; }
    const VMOperationLeases &leases() const { return m_leases; }
    /// The VMs QEMU runs outside the session table (Windows guests).
    QEMUMachines &qemuMachines() const { return m_qemuMachines; }

    /**
     * What the VM is doing now: starting from the press of Start until its
     * machine runs the guest (until QEMU does, for a VM QEMU runs without a
     * session), then its session's state when it has one, else stopping
     * while a Stop ends its QEMU, running while QEMU runs it, else error while its QEMU's failure is
     * kept (qemuFailure()), else the stored state (stopped for a VM the
     * store does not know). runtimeStatesChanged() announces every
     * change of it.
     */
    VMRuntimeState effectiveRuntimeState(const QUuid &id) const;
    /// Whether the VM has a session in any state but stopped (or error while its machine still runs), or QEMU runs it.
    bool isMachineActive(const QUuid &id) const;
    /**
     * Why the last start or run of the VM's QEMU (a Windows guest's) failed,
     * as the user reads it, with what to do next; none when it did not. It
     * is kept while nothing runs the VM, which is then in the error state,
     * and goes when QEMU starts the VM again, when the VM is stopped or
     * deleted. runtimeStatesChanged() announces each change.
     */
    std::optional<QString> qemuFailure(const QUuid &id) const;
    /// While a Stop of the VM's running QEMU waits for the guest to shut down, what it waits for, as the user reads it.
    std::optional<QString> qemuStopNotice(const QUuid &id) const;
    /**
     * Whether a resume of the saved state `bundle` holds now is refused:
     * once refused as saved in another bundle folder (copiedStateRefusal),
     * once refused by the QEMU and the machine that saved it (until the
     * installed QEMU, as last asked, or the machine it resumes on changes),
     * or because the installed QEMU, as last asked (refreshMachineCatalog()),
     * lacks the machine type or CPU model the state was saved with. Pressing
     * it would be refused alike, so it is not offered. A state saved later
     * is judged afresh.
     */
    bool wasSavedStateRefused(const VMBundle &bundle) const { return savedStateRefusal(bundle).has_value(); }
    /// Why a resume of the saved state `bundle` holds now is refused (wasSavedStateRefused()); none when it is not.
    std::optional<QString> savedStateRefusal(const VMBundle &bundle) const;
    /**
     * Asks the installed QEMU, on a worker, what it offers (once per QEMU
     * program: a complete answer is kept), so that a saved state it cannot
     * take is known before anyone waits for a restore. savedStateRefused() is
     * emitted for each VM whose state it now refuses, or no longer refuses.
     * Never throws: without QEMU, or with a listing that did not answer,
     * nothing is known and nothing is refused for it; the listing is asked
     * again when next needed (a Resume, a first cold start).
     */
    QCoro::Task<> refreshMachineCatalog();

    /**
     * The VM's session, made by the runtime service on first use and kept;
     * an existing session is given the stored bundle. The session's events
     * reach this coordinator for as long as it exists.
     */
    std::shared_ptr<VirtualMachineSession> session(const QUuid &id);
    /// session() that builds a new session's configuration, which reads the bundle's files, on a worker.
    QCoro::Task<std::shared_ptr<VirtualMachineSession>> sessionBuiltOnWorker(QUuid id);

    /**
     * Starts the VM: cold, or with `resumeSavedState` (the user's "Resume
     * Saved State") from its saved state, which is then used up. A stale
     * stored run state is reset first; the automation folder (and for a
     * Linux guest its tools) is prepared; a plain start discards any saved
     * state. A restore that fails drops the session and throws
     * savedStateRestoreFailed with the cause: a state QEMU finds damaged
     * (its stream broken, its file cut short) is discarded, with a request
     * for a cold boot; one QEMU finds made for another machine is kept, and
     * the sentence names both QEMU versions and QEMU's reason; after any
     * other failure (a full disk, a helper that does not start) the state is
     * kept and can be resumed again. A state saved in another bundle (this
     * one is a copy), or one whose machine type or CPU model the installed
     * QEMU lacks, is refused before anything runs, and kept. A cold start
     * of a VM that has no machine recorded records the one the installed
     * QEMU gives it (its versioned "virt" and, under TCG, a named CPU
     * model); every start and restore runs the machine recorded. Returns the
     * session with its state copied into the metadata. The VM's lease is
     * held (startOperation) until then, on failure too, and every record the
     * start writes is made from the newest bundle, never from a copy read
     * before a wait.
     */
    QCoro::Task<std::shared_ptr<VirtualMachineSession>> start(QUuid id, bool resumeSavedState);

    /**
     * Starts a Windows VM on QEMU, under the same guards and lease as start(),
     * on the machine it recorded (one that has none records the installed
     * QEMU's choice first); QEMU's own refusals and failures are passed on.
     */
    QCoro::Task<> startWithQEMU(QUuid id);

    /**
     * Stops the VM: its QEMU when QEMU runs it, else its session's machine,
     * whose state goes into the metadata. A VM that does not run (no
     * session, a session stopped or failed) is finalised as stopped, which
     * is no error; a machine busy with another operation is refused. A stop
     * asked for while one of the same VM is under way joins it, as long as
     * no start of the VM began since that stop did: it starts nothing and
     * ends with that stop's outcome. After such a start it stops the VM
     * itself, so the last stop asked for wins. A start under way is
     * ended: before its machine starts it gives up at its next step, and a
     * machine that is starting is stopped; the start fails with
     * startStopped and the stop returns once the start has ended and let
     * the VM go (its lease released), the VM stopped.
     */
    QCoro::Task<> stop(QUuid id);

    /**
     * Pauses or resumes the VM's machine and stores the state it reached;
     * a machine that failed on the way is stored in the error state. The
     * state is stored even when the screen that asked has gone meanwhile.
     * A refusal (the machine's state does not allow it) changes nothing.
     *
     * A paused VM whose bundle holds a state file (restored, or saved; its
     * record need not name it, as a load offers the file) runs on only
     * once that file is set aside for good
     * (VMSaveRestoreService::setStateAside); one that cannot be is not
     * resumed (runtimeError, stateNotSetAside). The state is put back when
     * the machine stays paused, QEMU having refused; once the guest runs,
     * or when the machine ended or did not answer and so may have let it
     * run, the state and its record are discarded.
     */
    QCoro::Task<> pause(QUuid id);
    QCoro::Task<> resume(QUuid id);

    /**
     * Saves the VM's machine state (it stays paused) and records it in the
     * metadata. A Windows VM is refused (saveStateFailed) with the reason:
     * the QEMU engine that runs it has no saved state. A paused VM whose
     * state is saved already has not run since, and keeps that state:
     * nothing is asked of the machine or written.
     */
    QCoro::Task<> recordSavedState(QUuid id);

    /**
     * Records the VM as stopped whatever its machine is doing: the
     * application is quitting and ends every machine with it, so a stop
     * that failed or did not finish in time must not leave the VM recorded
     * as running. The correction is logged; a VM recorded as stopped
     * already, or unknown to the store, is left alone. Save errors are thrown.
     */
    QCoro::Task<> recordStoppedAtQuit(QUuid id);

    /// Drops the VM's session and the security-scoped access of its configuration; the machine is not stopped.
    void removeSession(const QUuid &id);

    /**
     * Copies the session's run state into the stored metadata and gives the
     * session the stored bundle. A session that runs on while the metadata
     * records a saved state has made that state stale: the file and the
     * record are discarded, so it can never be restored over the changed
     * disk. The write is queued at once, behind the bundle's earlier ones,
     * and the session has the bundle it will store from then on; the task
     * ends once it is written. A VM the store no longer knows is no error.
     * Save errors are thrown. The session is not reached once the write has
     * been queued.
     */
    QCoro::Task<> finalizeStoppedSession(VirtualMachineSession &session);

    /// Deletes the saved state of a VM whose session, if any, is stopped, and clears the record, both on a worker.
    QCoro::Task<> discardSavedState(QUuid id);

    /**
     * Applies edited settings to a stopped, installed VM without saved state
     * and drops its session, so the next start builds a fresh configuration.
     * Returns the bundle as stored. A refusal is thrown before anything is
     * looked at; then, holding the VM's lease, the shared folders are
     * resolved and the bundle written, each on a worker thread.
     */
    QCoro::Task<VMBundle> updateStoppedSettingsAsync(QUuid id, VMStoppedSettings settings);

    /**
     * Grows a stopped, installed VM's disk without saved state, stores the
     * new size, drops the session and queues the in-guest resize request. A
     * request that cannot be queued becomes the warning outcome: the grown
     * disk stands and nothing is thrown.
     */
    QCoro::Task<VMDiskExpansionResult> changeDiskCapacity(QUuid id, quint64 requestedSizeBytes);

    /// Clones an installed, fully stopped VM; the clone service's result or error is passed on.
    VMBundle cloneVM(const QUuid &id, const std::optional<QString> &name, bool regenerateMachineIdentifier, bool preserveSavedState);
    /// The same clone with the copy on a worker thread, holding the VM's lease while it runs; `leftOut` hears the items left out.
    QCoro::Task<VMBundle> cloneVMAsync(QUuid id, std::optional<QString> name, bool regenerateMachineIdentifier, bool preserveSavedState,
                                       LeftOutItems *leftOut = nullptr);

    /**
     * Deletes a VM that is not active: its session goes first, then the
     * store deletes the bundle (an unknown identifier is no error; a folder
     * left on disk is the store's permissionDenied).
     */
    void deleteVM(const QUuid &id);
    /// The same deletion with the folder set aside on a worker; the VM leaves the list once it is.
    QCoro::Task<> deleteVMAsync(QUuid id);
    /// Throws what deleteVM() would refuse the VM for now, so a screen can say it before asking to confirm.
    void requireDeletable(const QUuid &id) const;

Q_SIGNALS:
    /// The effective run state of some VM may have changed.
    void runtimeStatesChanged();
    /// A start found the VM's bundle folder gone and took the VM out of the list; `message` says so, as the user reads it.
    void bundleVanished(const QString &message);
    /// The shared folders of the VM's running machine stopped; `message` tells the user, as the session words it.
    void sharedFoldersStopped(const QUuid &id, const QString &message);
    /// A resume of the VM's saved state was refused, or the installed QEMU changed what it refuses: wasSavedStateRefused() changed.
    void savedStateRefused(const QUuid &id);

private:
    /// What a start has ready once its steps before the machine are done.
    struct PreparedStart {
        std::shared_ptr<VirtualMachineSession> session;
        bool restoring = false;
    };
    /// Makes `start` the VM's start under way until the returned guard goes: it then ends, and lets a stop waiting for it go.
    std::shared_ptr<void> registerStart(const QUuid &id, const std::shared_ptr<StartUnderWay> &start);
    /// The steps of a start before its machine takes it over: the guards, the preparations and the session.
    QCoro::Task<PreparedStart> prepareLaunch(QUuid id, bool resumeSavedState, std::shared_ptr<StartUnderWay> start);
    /// Refuses, with startRefusal(), whatever a start under way does not let through.
    void refuseWhileStarting(const QUuid &id) const;
    void handleSessionEvent(const VirtualMachineSession::Event &event, VirtualMachineSession &session);
    /// Stops whatever runs the VM, QEMU or its session's machine, and stores the state its session ends in.
    QCoro::Task<> stopMachine(QUuid id);
    /// Runs a pause or resume of the runtime service on the VM's session and stores the state it ends in.
    QCoro::Task<> transition(QUuid id, QCoro::Task<> (VMRuntimeService::*operation)(VirtualMachineSession &) const);
    void refuseSavingWindows(const QUuid &id) const;
    /// The guards and preparations of a start, up to asking for the session; the caller holds the VM's lease.
    QCoro::Task<> prepareStart(QUuid id, bool resumeSavedState, std::shared_ptr<StartUnderWay> start);
    /// The guards and preparations of a start on QEMU, up to handing the VM to it; the caller holds the VM's lease.
    QCoro::Task<bool> prepareQEMUStart(QUuid id, std::shared_ptr<StartUnderWay> start);
    /// After a successful start: the session's state is stored. A resumed saved state stays until the guest runs.
    QCoro::Task<> completeStart(VirtualMachineSession &session);
    /// finalizeStoppedSession() for an event of the session, which has nobody to tell of a failure.
    QCoro::Task<> finalizeAfterEvent(VirtualMachineSession &session);
    /// The setting aside of the bundle's state file, for a worker: its hidden name goes into `setAsideName`.
    BundleWriteQueue::Write savedStateSettingAside(const VMBundle &bundle, std::shared_ptr<std::optional<QString>> setAsideName) const;
    /// Puts back the state resume() set aside for the VM, unless it was discarded meanwhile, in the order of the bundle's writes.
    QCoro::Task<> putSavedStateBack(QUuid id);
    /// The removal of the bundle's saved state, for a worker; failures are thrown.
    BundleWriteQueue::Write savedStateRemoval(const VMBundle &bundle) const;
    /// The removal of a saved state the VM ran on from, for a worker; failures are logged.
    BundleWriteQueue::Write staleStateRemoval(const VMBundle &bundle) const;
    /// What a failed restore says of its saved state, and so whether trying again can succeed.
    enum class RestoreFailureKind {
        /// The host failed it (no room, no memory, a helper that did not start): the state is kept, and a retry can succeed.
        host,
        /// QEMU could not read the file (cut short, overwritten): the state is discarded.
        stateUnreadable,
        /// The shares' server refused the guest's open files, which changed: the state is kept, but a retry fails alike.
        sharedFilesChanged,
        /// QEMU found the state made for another machine (a device, machine type or CPU it lacks): the state is whole, and kept.
        otherMachine,
        /// QEMU refused the state and said neither of the above: kept; from the QEMU and machine that saved it, it may be damaged.
        unexplained,
    };
    /**
     * Drops the session of a failed restore and throws savedStateRestoreFailed
     * with the sentence of its kind: the state is discarded only when QEMU
     * could not read it, and kept after any other failure. Always throws.
     */
    QCoro::Task<> rethrowRestoreFailure(std::exception_ptr failure, QUuid id);
    static QString restoreFailureSentence(RestoreFailureKind kind, const QString &cause);
    /// What the user reads when QEMU `installedVersion` refused, for `reason`, a state that QEMU `savedVersion` saved; either may be unknown.
    static QString otherMachineSentence(const QString &reason, const QString &installedVersion, const std::optional<QString> &savedVersion);
    /// What the user reads when the QEMU and the machine that saved a state refused it, for `reason`.
    static QString unreadableStateSentence(const QString &reason);
    /// Why a resume of the saved state `bundle` holds is refused as one its own QEMU and machine could not read; none when it is not.
    std::optional<QString> unreadableStateRefusal(const VMBundle &bundle) const;
    /// Why the installed QEMU (`catalog`) cannot restore the saved state of `bundle`; none when it can, as far as it tells.
    static std::optional<QString> missingMachineRefusal(const VMBundle &bundle, const QemuMachineCatalog &catalog);
    /// The machine a cold start records for `bundle`, which has none: the installed QEMU's choice; none when it cannot be asked. For a worker.
    static std::optional<VMMachineModel> machineToRecord(const VMRuntimeService *runtime, const LoggingService *logging, const VMBundle &bundle);
    /// The installed QEMU's catalog, or none when it cannot be asked; for a worker.
    static std::optional<QemuMachineCatalog> askMachineCatalog(const VMRuntimeService *runtime);
    /// Keeps `catalog` as what the installed QEMU offers, and tells of each VM whose saved state it now refuses, or no longer refuses.
    void adoptMachineCatalog(std::optional<QemuMachineCatalog> catalog);
    /// Removes the saved state QEMU could not read and its record, on a worker in the order of the bundle's writes.
    QCoro::Task<> discardInvalidSavedState(QUuid id);
    QCoro::Task<> recordSaved(std::shared_ptr<VirtualMachineSession> session, VMSavedState saved);
    /// A VM whose bundle folder has gone (looked at on a worker) is taken out of the list and refused, before anything could make the
    /// folder again.
    QCoro::Task<> refuseVanishedBundle(VMBundle bundle);
    /// Keeps a session the runtime service made, its events reaching this coordinator.
    std::shared_ptr<VirtualMachineSession> adoptSession(std::shared_ptr<VirtualMachineSession> made);
    /// Whether a start with `resumeSavedState` would restore a state saved in another bundle folder; for a worker.
    static bool restoresCopiedState(const VMBundle &bundle, bool resumeSavedState);
    VMBundle requireBundle(const QUuid &id) const;
    /// Throws the refusal of a change of settings to the VM, if any; none of them needs the disk.
    void requireSettingsChangeable(const QUuid &id) const;
    /// `bundle` with `settings` applied and `sharedFolders` (resolved already) in place of its own.
    static VMBundle withStoppedSettings(VMBundle bundle, const VMStoppedSettings &settings, const QList<VMSharedFolder> &sharedFolders);
    /// What follows a stored change of settings: the next start builds a fresh configuration.
    VMBundle completeSettingsChange(const VMBundle &bundle);
    /// The guards of clone, both ways; returns the bundle to clone.
    VMBundle requireClonable(const QUuid &id) const;
    /// The state a reload of the library publishes for a VM that something runs; none when nothing does.
    std::optional<VMRuntimeState> liveRuntimeState(const QUuid &id) const;
    /// Follows the run state of every session in the table.
    void watchSessions();
    /// What QEMU does with the VM while it starts or runs it outside the session table.
    VMRuntimeState qemuRuntimeState(const QUuid &id) const;
    /// Stores the run state QEMU's start or exit gave a VM; a new start forgets why the last one failed.
    void recordQEMURunState(const QUuid &id, bool running);
    /// Starts the VM's QEMU; a failure of the machine is kept as the VM's qemuFailure() and passed on with what to do next.
    QCoro::Task<> launchQEMU(QUuid id);
    /// Keeps `message` as why the VM's QEMU failed, with what to do next.
    void recordQEMUFailure(const QUuid &id, const QString &message);
    /// Writes the run state QEMU gave the VM on a worker; a failure is logged.
    QCoro::Task<> storeQEMURunState(VMBundle bundle);
    /// Writes the bundle through the store and returns it as stored.
    VMBundle save(const VMBundle &bundle);
    /// The store's current bundle for the id, or `fallback` when it has none.
    VMBundle storedOr(const VMBundle &fallback) const;
    /// savedStateRemoval() that goes on when the file cannot be removed: the record goes regardless.
    BundleWriteQueue::Write savedStateRemovalIgnoringFailure(const VMBundle &bundle) const;
    /// Ensures the automation folder and queues the disk-growth request in the bundle's open folder, on a worker; what became of it.
    static VMDiskExpansionAutomationOutcome queueDiskGrowthRequest(const VMGuestAutomationService *automation, const LoggingService *logging,
                                                                   const VMBundle &bundle, const ConfinedFolder &bundleFolder);
    /// Whether `failure` is a refusal of a folder that no longer holds its VM (BundleFolderChanged).
    static bool isFolderChange(const std::exception_ptr &failure);
    void log(const QString &message, const QString &category, const VMBundle &bundle) const;

    VMStore &m_store;
    VirtualMachineSessionTable &m_sessions;
    const VMRuntimeService &m_runtime;
    const DiskImageService &m_diskImages;
    const VMSharedFolderService &m_sharedFolders;
    const VMGuestAutomationService &m_guestAutomation;
    const VMLinuxGuestToolsService &m_linuxGuestTools;
    const VMSaveRestoreService &m_saveRestore;
    const VMCloneService &m_clones;
    const LoggingService &m_logging;
    SecurityScopedAccess &m_access;
    QEMUMachines &m_qemuMachines;
    /// The VMs whose QEMU a Stop is ending, each with what the Stop waits for (empty when it ends a start).
    QHash<QUuid, QString> m_qemuStops;
    VMOperationLeases m_leases;
    /// A stop under way, and the VM's start count when it began.
    struct StopUnderWay {
        std::shared_ptr<SharedOutcome> outcome;
        quint64 startsBefore = 0;
    };
    /// The newest stop under way, by VM: a request joins it while no start has begun since.
    QHash<QUuid, StopUnderWay> m_stops;
    /// How many starts of each VM have begun, on either engine.
    QHash<QUuid, quint64> m_startCounts;
    /// The starts under way, by VM.
    QHash<QUuid, std::shared_ptr<StartUnderWay>> m_starts;
    std::chrono::milliseconds m_startLimit = defaultStartLimit;
    int m_preparationsUnderWay = 0;
    /// Counts a preparation under way until the returned guard goes.
    std::shared_ptr<void> countPreparation();
    /// A state file resume() set aside before the guest could run on from it.
    struct SetAsideState {
        VMBundle bundle;
        QString name;
    };
    /// The states set aside and neither put back nor discarded yet, by VM.
    QHash<QUuid, SetAsideState> m_statesSetAside;
    /// The saved states whose resume was refused as saved in another bundle folder, by VM.
    QHash<QUuid, std::optional<VMSavedState>> m_refusedSavedStates;
    /// A saved state that the QEMU and the machine that saved it refused, and what the user was told.
    struct UnreadableState {
        std::optional<VMSavedState> state;
        QString qemuVersion;
        std::optional<VMMachineModel> machine;
        QString sentence;
    };
    /// The saved states whose own QEMU and machine refused them, by VM: not offered again while both stay.
    QHash<QUuid, UnreadableState> m_unreadableSavedStates;
    /// Why the last start or run of a VM's QEMU failed, by VM, while nothing runs it.
    QHash<QUuid, QString> m_qemuFailures;
    /// What the installed QEMU offered when it was last asked; none before that, or when it could not be asked.
    std::optional<QemuMachineCatalog> m_machineCatalog;
};
