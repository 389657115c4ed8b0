// SPDX-License-Identifier: MIT
#pragma once

#include "InheritedFile.h"
#include "QueuedCappedLog.h"
#include "VMBundle.h"
#include "VMRuntimeState.h"
#include "VirtualMachineError.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LoggingService;
class PrivateRuntimeFolder;
class TPMEmulator;

/**
 * Launches and watches one qemu-system-aarch64 process for a Windows bundle,
 * and turns its launch and exit into run states. Made stopped by the engine;
 * start() launches once, and the process's exit ends the executor's life.
 * The executor owns the process: destroying it ends QEMU (SIGTERM, then
 * SIGKILL), so whoever starts one keeps it until processExited() — the
 * QEMUExecutorRegistry does exactly that. QEMU also dies with the
 * application.
 *
 * Beside QEMU it runs what the command line relies on: swtpm serving
 * tpm.sock when the machine has a TPM, and the private runtime folder of the
 * display socket; both go when QEMU exits. QEMU's standard output and error
 * are drained into a capped Logs/qemu.log, after a line with the time and
 * the whole command, so a talkative QEMU never blocks on a full pipe.
 *
 * The callbacks are optional, set by the owner before start(), and run on
 * the GUI thread; they must not destroy the executor (use deleteLater()).
 *
 * @code
 * std::unique_ptr<QEMUExecutor> executor = engine.makeExecutor(bundle);
 * executor->onStopped = [] { ... };
 * co_await registry.start(std::move(executor));
 * @endcode
 */
class AbandonableWaits;
class QEMUExecutor final : public QObject
{
    Q_OBJECT

public:
    /// What is started and made beside QEMU.
    struct Companions {
        /// The VM's private folder for its display socket, made at start and removed at exit; none when empty.
        QString runtimeFolder;
        /// swtpm, started before QEMU to serve tpm.sock; absent when the machine has no TPM.
        std::optional<QString> tpmEmulatorProgram;
        /// The files the arguments name by their descriptors' paths; QEMU inherits them, and they stay open while the executor lives.
        std::vector<std::shared_ptr<const InheritedFile>> inheritedFiles;
    };

    using StateChangedCallback = std::function<void(VMRuntimeState)>;
    using StoppedCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const VirtualMachineError &)>;

    static constexpr qint64 logSizeLimit = 8 * 1024 * 1024;
    static constexpr std::chrono::seconds launchTimeout{30};
    static constexpr std::chrono::seconds tpmEmulatorTimeout{10};
    /// How long QEMU gets to end cleanly after SIGTERM when the executor goes while it runs.
    static constexpr std::chrono::seconds terminationGrace{5};
    /// How long a Windows guest gets to shut down after the power button before QEMU is told to quit.
    static constexpr std::chrono::seconds powerdownGrace{60};
    /// How long QEMU gets to quit when its monitor asks it to.
    static constexpr std::chrono::seconds quitGrace{10};
    /// How often a stop that waits for QEMU to end, or a start that waits for the guest, looks whether a helper (swtpm) has stalled.
    static constexpr std::chrono::milliseconds helperLookInterval{250};
    /// How long a start that waits for the guest gives QEMU's monitor to answer one look.
    static constexpr std::chrono::seconds guestLookTimeout{1};

    QEMUExecutor(QString qemuPath, QStringList arguments, VMBundle bundle, const LoggingService &loggingService, Companions companions = {},
                 QObject *parent = nullptr);
    ~QEMUExecutor() override;

    VMRuntimeState runtimeState() const { return m_runtimeState; }
    StateChangedCallback onStateChanged;
    StoppedCallback onStopped;
    ErrorCallback onError;

    const QString &qemuPath() const { return m_qemuPath; }
    const QStringList &arguments() const { return m_arguments; }
    const VMBundle &bundle() const { return m_bundle; }
    const Companions &companions() const { return m_companions; }
    /// QEMU's process identifier while it runs.
    std::optional<qint64> processIdentifier() const;
    /// swtpm's process identifier while it runs.
    std::optional<qint64> tpmEmulatorProcessIdentifier() const;
    QString logFilePath() const { return m_log->path(); }
    /// Has the start last until QEMU's human monitor at `monitorSocket` says the guest runs; set before start().
    void awaitGuestThrough(QString monitorSocket) { m_guestMonitorSocket = std::move(monitorSocket); }
    /// What a start under way waits on, as its failure names it should the start's limit pass; none before swtpm starts.
    std::optional<QString> startWait() const;

    /**
     * Launches QEMU (after swtpm, when there is a TPM) and returns once it
     * runs the guest (once awaitGuestThrough() named its monitor; otherwise once it runs): until
     * then the executor is starting. Throws VirtualMachineError:
     * invalidOperation "VM is already running." unless stopped, and
     * runtimeError "Failed to start QEMU: ..." (or the TPM emulator's
     * failure, QEMU's exit, or swtpm's end while QEMU waits on it) after
     * moving to the error state.
     */
    QCoro::Task<> start();

    /**
     * Ends QEMU as a user's Stop should: the guest is asked through the
     * monitor to power down and given `grace`, then QEMU is asked to
     * quit, then the process is terminated (SIGTERM, then SIGKILL). A guest
     * whose swtpm has stalled cannot power down: the wait for it is cut
     * short, or not begun, and swtpm's whole group ends with QEMU. Returns
     * once the process has exited, which ends the run as stopped whatever
     * the exit status. During a start, whatever it has launched (swtpm,
     * QEMU) is ended at once and the start fails with startStopped, the
     * executor stopped; the stop returns once the start has ended. Nothing
     * to do otherwise unless QEMU runs; never throws.
     */
    QCoro::Task<> stop(std::chrono::milliseconds grace = powerdownGrace);

    /// What a start that a stop ended throws (runtimeError).
    static constexpr QStringView startStopped = u"The VM was stopped before it finished starting.";

Q_SIGNALS:
    /// QEMU has exited after a successful start, and the state and the callbacks have followed.
    void processExited();
    /// start() has ended, whatever its outcome.
    void startEnded();

private:
    void setRuntimeState(VMRuntimeState state);
    /// Ends a start that a stop asked to end: its companions go, the executor is stopped and start() throws startStopped.
    [[noreturn]] void endStoppedStart();
    /// Kills QEMU while its start is under way, keeping what it printed.
    void killDuringStart();
    /// Ends what a start under way has launched and returns once the start has ended.
    QCoro::Task<> stopStart();
    /// Ends a launch that failed: its companions go (awaited), the state moves to error, and it throws runtimeError naming `detail`.
    QCoro::Task<> failLaunch(QString detail);
    /// Returns once QEMU's monitor says the guest runs; ends the start when QEMU exits, swtpm ends or stalls, or a stop asks.
    QCoro::Task<> awaitGuest();
    /// Ends QEMU launched by a start that fails, its companions with it, in the error state, and throws runtimeError `message`.
    QCoro::Task<> failRun(QString message);
    /// What QEMU's exit with `exitCode` tells the user, with what to install when it lacked a file.
    QString exitMessage(int exitCode) const;
    void handleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    /// Ends the run once QEMU's output so far is in its log, so whoever hears of the end finds it there.
    void handleTermination(int exitCode, QProcess::ExitStatus exitStatus);
    void reportTermination(int exitCode, QProcess::ExitStatus exitStatus);
    /// Ends swtpm and removes the runtime folder on a worker; the future tells when the folder is gone.
    QFuture<void> releaseCompanions();
    /// Makes the Logs folder and the runtime folder (none when `runtimeFolder` is empty); on a worker, throws PlatformError.
    static std::shared_ptr<PrivateRuntimeFolder> makeRunFolders(const QString &logsFolder, const QString &runtimeFolder);
    /// Returns once the end of the run, after QEMU exited, has been reported.
    QCoro::Task<> endReported();
    /// Whether QEMU exited within `timeout`; true when it does not run at all.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds timeout);
    /// Whether a helper of QEMU (swtpm) was stopped and answers it no more.
    bool helperStalled() const;
    /// Sends a monitor command meant to end QEMU and waits up to `grace` (less once a helper stalls, when `untilHelperStalls`);
    /// whether QEMU has exited.
    QCoro::Task<bool> endThroughMonitor(QByteArray command, std::chrono::milliseconds grace, bool untilHelperStalls = false);
    /// Sends one command to QEMU's monitor socket in the bundle folder; whether QEMU took it.
    QCoro::Task<bool> sendMonitorCommand(QByteArray command);
    /// Writes QEMU's output to its log and keeps its last lines for the error a failed run reports.
    void recordOutput(const QByteArray &output);

    QString m_qemuPath;
    QStringList m_arguments;
    VMBundle m_bundle;
    const LoggingService &m_logging;
    Companions m_companions;
    std::unique_ptr<QueuedCappedLog> m_log;
    /// QEMU has exited, and the end of the run waits for its output to be written.
    bool m_terminationPending = false;
    QByteArray m_recentOutput;
    /// A stop was asked for: however QEMU then exits, the run ends as stopped.
    bool m_stopRequested = false;
    /// The start's waits for its folders and its process, which a stop ends at once.
    std::unique_ptr<AbandonableWaits> m_startWaits;
    VMRuntimeState m_runtimeState = VMRuntimeState::stopped;
    QProcess m_process;
    std::unique_ptr<TPMEmulator> m_tpmEmulator;
    /// Held only here, so that whoever drops it last removes it on a worker (releaseCompanions()).
    std::shared_ptr<PrivateRuntimeFolder> m_runtimeFolder;
    /// An exit seen before the launch had finished, handled once it has.
    std::optional<std::pair<int, QProcess::ExitStatus>> m_pendingExit;
    /// The monitor whose answer tells the start that the guest runs; without it QEMU counts as running once launched.
    std::optional<QString> m_guestMonitorSocket;
    /// What the start waits on now, for startWait().
    std::optional<QString> m_startWait;
};
