// SPDX-License-Identifier: MIT
#pragma once

#include "HostProfile.h"
#include "InheritedFile.h"
#include "MACAddress.h"
#include "QemuRunFiles.h"
#include "QmpClient.h"
#include "VirtualMachine.h"
#include "VirtualMachineConfiguration.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class AbandonableWaits;
class ChildProcess;
class LaunchWatch;
class SharedGuestMemory;
class SignalWaiter;

/**
 * A virtual machine run by qemu-system-aarch64 and driven over its QMP
 * monitor socket. Each run has its own short runtime folder (sockets, pid
 * file), one virtiofsd per directory-sharing device, the QEMU process and
 * one QmpClient, owned together and torn down in that reverse order: monitor,
 * QEMU (SIGTERM, then SIGKILL), daemons, folder. Destroying the machine kills
 * a run that is still going.
 *
 * - start: QEMU starts paused, the monitor connects, then `cont`;
 * - pause / resume: `stop` / `cont`;
 * - save: once QEMU reports no migration blocker and every virtiofsd says it
 *   migrates, the paused machine migrates to a temporary file (mapped-ram,
 *   multifd), which is renamed into place once QEMU reports the migration
 *   completed; the machine stays paused and can be resumed or stopped as
 *   before. The file is sparse: as long as the guest's memory, with only
 *   the pages it used allocated. A machine with shared folders keeps its
 *   memory in a SharedGuestMemory that QEMU leaves out of the migration;
 *   the paused machine's memory is then copied into the file behind QEMU's
 *   stream (SavedMemoryImage), so the save never reads a page the guest did
 *   not use;
 * - restore: the same command line with `-incoming defer`, then
 *   `migrate-incoming` from the file; the machine stays paused. A memory
 *   image in the file fills the new SharedGuestMemory before QEMU starts;
 * - stop: `quit`, then SIGTERM, then SIGKILL; each shared folders' server is
 *   let end by itself, then killed with its process group. Once a process of
 *   the run has been stopped (a server, or QEMU itself), nothing of it ends
 *   in an orderly way any more, QEMU waiting on that server as it quits: the
 *   stop waits no longer and kills QEMU and its servers with their process
 *   groups. A stop while the machine starts or restores closes the monitor
 *   and kills them all at once, and that operation fails as stopped.
 *
 * A start has one limit, the answer limit, from the user's press
 * (setStartAskedAt()) until QEMU runs the guest (a restore until QEMU waits
 * for the state): whatever holds it up, a look at the bundle's files on a
 * stalled disk, QEMU before or after it opens its monitor, a shared folders'
 * server, the start is given up once the limit less the time to end
 * everything has passed and it is not moving, and every process of the run
 * is ended with its process group. A start moves while QEMU, none of whose
 * processes or servers is stopped, is runnable or has used processor time
 * since the watch's last look (LaunchWatch); such a start goes on.
 *
 * A SHUTDOWN event that the guest caused ends in guestDidStop(); any other
 * end of QEMU that nobody asked for ends in didStopWithError() with the tail
 * of QEMU's log as the description. A virtiofsd that ends while QEMU runs
 * on ends in directorySharingDeviceStopped(), and the machine refuses to
 * save its state from then on. QEMU's output goes to qemu.log and
 * virtiofsd's to virtiofsd.log in the log folder; the console port's goes
 * through SerialConsoleLog to its capped file.
 */
class QemuVirtualMachine final : public VirtualMachine
{
    Q_OBJECT

public:
    /// Network devices without a MAC address get a random one here, kept for the machine's lifetime.
    QemuVirtualMachine(VirtualMachineConfiguration configuration, HostProfile profile, QString logDirectory, QObject *parent = nullptr);
    ~QemuVirtualMachine() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    /// Refuses a machine that QEMU reports blocked from migrating, or one whose shared-folder server cannot migrate.
    QCoro::Task<> validateSaveMachineStateSupport() override;
    QCoro::Task<> saveMachineStateTo(QString url, SaveStart start) override;
    QCoro::Task<> restoreMachineStateFrom(QString url) override;

    /// While QEMU runs: the socket through which one can type into the console port; empty otherwise.
    QString serialConsoleSocketPath() const;
    /// While QEMU runs: the VNC socket of the display; empty otherwise.
    QString displaySocketPath() const override;
    /// While QEMU runs: its process id; 0 otherwise.
    qint64 processId() const override;
    QString qemuVersion() const override { return m_qemuVersion; }

    /**
     * What QEMU says of the current run, for whoever explains a failure: its
     * run state, its migration and the queues of each virtio device, one
     * answer a line. Never throws: a question QEMU cannot answer is named
     * with its reason.
     */
    QCoro::Task<QString> monitorReport();
    /**
     * With the machine paused: how many requests the guest has put on its
     * shared folders' queues that their servers have not taken yet (0 for a
     * machine that runs or has no shares). They stay there, in a saved state
     * too, and are taken once the machine runs again. Throws when QEMU cannot
     * tell.
     */
    QCoro::Task<int> untakenFileSystemRequests();
    /// Sends a break to the console port, as a serial line's break key would: a Linux guest takes the next key
    /// typed on its console as a SysRq request.
    QCoro::Task<> sendConsoleBreak();

    /**
     * How long a command QEMU does not answer, a start whose QEMU does not
     * open its monitor, and a save that makes no progress, may hold the
     * machine before it is given up, the end of QEMU and its helpers included: QEMU has the limit but for endingLimit() to
     * answer, and is then ended, with its shared folders' servers, within
     * the rest.
     */
    static constexpr std::chrono::milliseconds defaultAnswerLimit = std::chrono::seconds(30);
    /**
     * Sets that limit for the commands and saves from now on. A save's own
     * commands (its status, its cancel) take a tenth of it each at most, and
     * the save is given up once it has not moved for what is left after them
     * and the end of QEMU, so that it ends within the limit either way.
     */
    void setAnswerLimit(std::chrono::milliseconds limit)
    {
        m_answerLimit = limit;
        m_saveStallLimit = limit - 2 * saveCommandLimit() - endingLimit();
    }
    /// Gives up a save that has not moved for `limit`, the answer limit staying as it is.
    void setSaveStallLimit(std::chrono::milliseconds limit) { m_saveStallLimit = limit; }

    /// How long a stop lets QEMU, then each shared folders' server, end by itself before it is made to.
    static constexpr std::chrono::milliseconds defaultStopGrace = std::chrono::seconds(5);
    /// Sets that grace for the stops from now on; a run with a stopped process cuts it short whatever it is.
    void setStopGrace(std::chrono::milliseconds grace) { m_stopGrace = grace; }

    const QList<MACAddress> &macAddresses() const { return m_macAddresses; }
    const QUuid &machineIdentifier() const { return m_machineIdentifier; }

private:
    struct Run;

    /**
     * Starts the run; a machine that shares its memory gets `sharedMemory`, or fresh memory when none is given.
     * QEMU inherits `stateDescriptor`, the state it is to read, unless it is -1.
     */
    QCoro::Task<> launch(bool incomingState, std::shared_ptr<SharedGuestMemory> sharedMemory, bool ignoresSharedMemory, int stateDescriptor = -1);
    /// Ends `run`'s processes, then removes its files on a worker and returns once they are gone.
    static QCoro::Task<> endRun(std::unique_ptr<Run> run);
    /// What the run needs on the disk, from the configuration.
    QemuRunFiles::Request runFilesRequest() const;
    /// Makes the run on `files`: its memory, monitor client and command lines.
    void prepareRun(std::shared_ptr<QemuRunFiles> files, bool incomingState, std::shared_ptr<SharedGuestMemory> sharedMemory, int stateDescriptor);
    /// Lets this run's QEMU inherit `file` and answers the name QEMU opens it by.
    QString passFile(const InheritedFile &file);
    /// How long the monitor of a starting QEMU may keep silent: its opening gets what is left of the start's limit; after
    /// that the start's watch judges.
    QmpClient::Patience monitorPatience() const;
    /// The start's limit: the answer limit less the time to end everything and one look of the watch.
    std::chrono::milliseconds launchLimit() const { return m_answerLimit - endingLimit() - launchTick(); }
    /// How often the start's watch looks whether the start moves.
    std::chrono::milliseconds launchTick() const
    {
        return std::min<std::chrono::milliseconds>(std::chrono::seconds(1), m_answerLimit / 20);
    }
    /// Whether the start under way still moves: QEMU runs, nothing of it or its servers is stopped, and it works.
    bool launchMoves();
    /// Gives up the start under way: what held it up is told, its monitor closed and its processes killed.
    void giveUpLaunch();
    /// What a start given up by its watch says: what did not answer, and what to press.
    VirtualizationError launchStall() const;
    /// Throws when the start under way was stopped or given up.
    void requireLaunchGoesOn() const;
    /// Throws why the start under way ended: it was stopped or given up while it waited.
    [[noreturn]] void throwLaunchEnded() const;
    /// Begins a start or restore in `state`: its limit, counted from the user's press, holds from here on.
    void beginLaunch(State state);
    /// Ends a start or restore that was refused before anything ran: the machine is stopped again and `refusal` thrown.
    [[noreturn]] void refuseLaunch(std::exception_ptr refusal);
    /// Whether file-system servers reach into the guest's memory, which is then a SharedGuestMemory.
    bool sharesMemory() const { return !m_configuration.directorySharingDevices.isEmpty(); }
    /**
     * Runs a monitor command; QEMU has `timeout` to answer, the answer limit
     * less endingLimit() when none is given. A command left unanswered ends
     * QEMU and its helpers (endAfterSilence) before it throws, its sentence
     * naming what kept QEMU silent (judgeSilence).
     */
    QCoro::Task<QJsonValue> execute(QString command, QJsonObject arguments = QJsonObject(), std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<> changeRunState(QString command, State during, State after, State before);
    /// stop() of a machine that is starting or restoring: ends its run at once and waits for that operation to fail as stopped.
    QCoro::Task<> stopStart();
    /**
     * Waits, within the stop's grace, for `process` of the run to end by itself; true once it has. False at the
     * end of the grace, and as soon as a process of the run is seen stopped: nothing of the run ends by itself then.
     */
    QCoro::Task<bool> waitForOrderlyEnd(ChildProcess &process);
    /// Kills QEMU and each shared folders' server, with their process groups, within endingLimit(); the run stays.
    QCoro::Task<> killRunProcesses();
    /// Ends a start or restore that failed or was stopped: its processes, then its files; the machine is then stopped and `error` thrown.
    QCoro::Task<> abandonLaunch(VirtualizationError error);
    QCoro::Task<> writeMachineState(QString url, SaveStart start);
    /**
     * Waits for the outcome `migration` watches for while the save moves on: QEMU's migration status is asked for
     * now and then, and none comes (nullopt) once the status and the bytes written have stayed the same for
     * `stallLimit`. Throws when QEMU does not answer within it.
     */
    QCoro::Task<std::optional<int>> awaitMigrationProgress(SignalWaiter &migration, std::chrono::milliseconds stallLimit);
    /// What a save that stopped moving says: QEMU was ended when `qemuEnded`, else the machine stays paused.
    VirtualizationError stalledSave(bool qemuEnded) const;

    /// What kept QEMU from answering, as far as the host can tell.
    enum class Silence {
        /// Nothing to be seen: QEMU is not stopped, and neither is any server of the shared folders.
        unexplained,
        /// QEMU's own process was stopped.
        qemuStopped,
        /// A process of a shared folders' server was stopped, and QEMU waits for it.
        serverStopped,
    };
    /// Looks at the run's processes, while QEMU has left a command unanswered or a stop waits for them to end.
    Silence judgeSilence() const;
    /// The failure of `command`, which QEMU did not answer (`detail`), for a silence `silence`.
    static VirtualizationError unansweredCommand(const QString &command, const QString &detail, Silence silence, bool serversRun);
    /// How long a shared folders' server has to say whether it migrates, before a save: as long as an end gets.
    std::chrono::milliseconds capabilityLimit() const { return endingLimit(); }
    /// How long QEMU and its helpers get to end, once a command went unanswered, within the answer limit.
    std::chrono::milliseconds endingLimit() const { return std::min<std::chrono::milliseconds>(std::chrono::seconds(5), m_answerLimit / 6); }
    /**
     * Ends the run `generation` after QEMU left a command unanswered: QEMU and
     * each shared folders' server (with whatever it started) are killed and
     * reaped, within endingLimit(), and only then is the end reported: the
     * machine fails (didStopWithError), unless it is starting or restoring,
     * whose operation reports it.
     */
    QCoro::Task<> endAfterSilence(quint64 generation);
    /// Reports the end of a run that nobody asked for: the run goes, the machine fails and says why.
    void reportUnexpectedEnd();

    /// A queue of a shared folder's device: where its rings are in guest memory, and the next request its server will take.
    struct FileSystemQueue {
        quint64 availableRing = 0;
        quint64 usedRing = 0;
        quint16 nextTaken = 0;
    };
    /// With the machine paused (the servers stopped): the queues of its shared folders' devices.
    QCoro::Task<QList<FileSystemQueue>> fileSystemQueues();
    QCoro::Task<> readMachineState(QString url);

    /// The distinct virtiofsd programs of the current run.
    QStringList daemonPrograms() const;
    bool isCurrent(quint64 generation) const;
    bool monitorWorks() const;
    /// The VM's folder, which holds its log folder: the lane of the worker pool its file work goes through.
    QString bundleFolder() const;
    /// Whether the run has shared folders and all their servers still run.
    bool fileSystemDaemonsRun() const;
    /// Throws unless the machine still exists and still has the run `generation`.
    static void requireCurrent(const QPointer<QemuVirtualMachine> &self, quint64 generation);
    QCoro::Task<VirtualizationError> explainLaunchFailure(std::exception_ptr failure, VirtualizationError::Code code);
    VirtualizationError describeFailure(std::exception_ptr failure, VirtualizationError::Code code) const;
    std::chrono::milliseconds migrationTimeout() const;

    void handleEvent(quint64 generation, const QString &event, const QJsonObject &data);
    void handleMonitorLoss(quint64 generation, const QString &reason);
    void handleExit(quint64 generation);
    /// A virtiofsd that ends while QEMU runs on leaves its share hanging in the guest: reported, and saving is refused from then on.
    void handleDaemonExit(quint64 generation, qsizetype deviceIndex);

    VirtualMachineConfiguration m_configuration;
    HostProfile m_profile;
    QString m_logDirectory;
    QList<MACAddress> m_macAddresses;
    QUuid m_machineIdentifier;
    quint64 m_lastGeneration = 0;
    std::chrono::milliseconds m_answerLimit = defaultAnswerLimit;
    std::chrono::milliseconds m_saveStallLimit = defaultAnswerLimit - 2 * (defaultAnswerLimit / 10) - std::chrono::seconds(5);
    std::chrono::milliseconds m_stopGrace = defaultStopGrace;
    /// What kept QEMU silent the last time it left a command unanswered.
    Silence m_lastSilence = Silence::unexplained;
    /// How long each of a save's own commands may take to answer.
    std::chrono::milliseconds saveCommandLimit() const { return m_answerLimit / 10; }
    /// A stop came while the machine started or restored: that operation fails as stopped.
    bool m_startStopped = false;
    /// The watch of the start under way, from its beginning until QEMU runs the guest (or waits for the state).
    std::unique_ptr<LaunchWatch> m_launchWatch;
    /// The start's waits for work on a worker, which a stop or the watch ends at once.
    std::unique_ptr<AbandonableWaits> m_startWaits;
    /// Why the watch gave the start under way up.
    std::optional<VirtualizationError> m_launchGivenUp;
    std::unique_ptr<Run> m_run;
    /// What the monitor of the last run said QEMU's version is; kept once that run has ended.
    QString m_qemuVersion;
};
