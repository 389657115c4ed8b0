// SPDX-License-Identifier: MIT
#include "QEMUExecutor.h"

#include "AbandonableWaits.h"
#include "BackgroundWork.h"
#include "ChildDescriptors.h"
#include "ChildProcess.h"
#include "ConfinedFolder.h"
#include "HostProfile.h"
#include "QEMUHumanMonitor.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "PrivateRuntimeFolder.h"
#include "SignalWaiter.h"
#include "TPMEmulator.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>

namespace {

VirtualMachineError abandoned()
{
    return VirtualMachineError(VirtualMachineError::Case::runtimeError, QStringLiteral("Failed to start QEMU: the start was abandoned."));
}

/// Drops `folder` on a worker, so that its removal, when this was its last reference, runs there.
QFuture<void> dropOnWorker(std::shared_ptr<PrivateRuntimeFolder> folder)
{
    if (!folder)
        return QtFuture::makeReadyFuture();
    return QtConcurrent::run(WorkerPool::instance(), [held = std::move(folder)]() mutable { held.reset(); });
}

/// Drops a folder made after its start was stopped; no lambda may stand in a co_await expression (g++ 12 destroys it twice).
void dropLateFolder(std::shared_ptr<PrivateRuntimeFolder> late)
{
    dropOnWorker(std::move(late));
}

// Kept out of the coroutine: with UBSan and no optimisation, g++ 12 crashes on a local enumeration inside it.
enum LaunchOutcome { started, failedToStart };

} // namespace

QEMUExecutor::QEMUExecutor(QString qemuPath, QStringList arguments, VMBundle bundle, const LoggingService &loggingService,
                           Companions companions, QObject *parent)
    : QObject(parent)
    , m_qemuPath(std::move(qemuPath))
    , m_arguments(std::move(arguments))
    , m_bundle(std::move(bundle))
    , m_logging(loggingService)
    , m_companions(std::move(companions))
    , m_log(std::make_unique<QueuedCappedLog>(CappedLogFile(m_bundle.layout().logsDirectoryURL() + QStringLiteral("/qemu.log"), logSizeLimit)))
{
    m_process.setProgram(m_qemuPath);
    m_process.setArguments(m_arguments);
    m_process.setWorkingDirectory(m_bundle.bundleURL);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // SIGTERM lets QEMU close its disk cleanly should the application die without ending it.
    QList<int> inherited;
    for (const std::shared_ptr<const InheritedFile> &file : m_companions.inheritedFiles)
        inherited << file->descriptor();
    m_process.setChildProcessModifier([inherited] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Runs in the child only: the descriptors stay closed on any other exec.
        ChildDescriptors::keepOnly(inherited);
    });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { recordOutput(m_process.readAllStandardOutput()); });
    connect(&m_process, &QProcess::finished, this, &QEMUExecutor::handleProcessFinished);
}

QEMUExecutor::~QEMUExecutor()
{
    const QSignalBlocker blocker(m_process);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(int(std::chrono::milliseconds(terminationGrace).count()))) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        m_log->append(m_process.readAllStandardOutput());
    }
    releaseCompanions();
}

std::optional<qint64> QEMUExecutor::processIdentifier() const
{
    if (m_process.state() == QProcess::NotRunning)
        return std::nullopt;
    return m_process.processId();
}

std::optional<qint64> QEMUExecutor::tpmEmulatorProcessIdentifier() const
{
    if (!m_tpmEmulator || !m_tpmEmulator->isRunning())
        return std::nullopt;
    return m_tpmEmulator->processId();
}

QCoro::Task<> QEMUExecutor::start()
{
    if (m_runtimeState != VMRuntimeState::stopped)
        throw VirtualMachineError::invalidOperation(QStringLiteral("VM is already running."));
    QPointer<QEMUExecutor> self(this);
    m_stopRequested = false;
    m_startWaits = std::make_unique<AbandonableWaits>();
    setRuntimeState(VMRuntimeState::starting);
    // Whoever stops the start waits for its end, whichever way the start leaves.
    const auto announceEnd = qScopeGuard([self] {
        if (self)
            Q_EMIT self->startEnded();
    });

    std::optional<QString> folderFailure;
    try {
        // Made on a worker, which a stalled disk holds: a stop waits for it no longer, and a folder made later is dropped there.
        std::optional<std::shared_ptr<PrivateRuntimeFolder>> folder = co_await m_startWaits->await(
            BackgroundWork::runFor(m_bundle.bundleURL, &QEMUExecutor::makeRunFolders, m_bundle.layout().logsDirectoryURL(), m_companions.runtimeFolder),
            &dropLateFolder);
        if (!self) {
            if (folder)
                dropOnWorker(std::move(*folder));
            throw abandoned();
        }
        if (folder)
            m_runtimeFolder = std::move(*folder);
    } catch (const PlatformError &error) {
        folderFailure = error.description();
    }
    if (m_stopRequested)
        endStoppedStart();
    if (folderFailure)
        co_await failLaunch(*folderFailure);

    if (m_companions.tpmEmulatorProgram) {
        m_startWait = QStringLiteral("swtpm, its TPM emulator, did not serve tpm.sock (see Logs/swtpm.log)");
        m_tpmEmulator = std::make_unique<TPMEmulator>(*m_companions.tpmEmulatorProgram, m_bundle.bundleURL);
        std::optional<VirtualMachineError> failure;
        try {
            co_await m_tpmEmulator->start(tpmEmulatorTimeout);
        } catch (const VirtualMachineError &error) {
            failure = error;
        }
        if (!self)
            throw abandoned();
        // Ending swtpm is how a stop ends this wait, which then fails for that reason: the stop is the one told.
        if (m_stopRequested)
            endStoppedStart();
        if (failure) {
            co_await releaseCompanions();
            if (!self)
                throw abandoned();
            setRuntimeState(VMRuntimeState::error);
            throw *failure;
        }
    }

    const QString header = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                           + ChildProcess::commandLineText(m_qemuPath, m_arguments) + QLatin1Char('\n');
    m_log->append(header.toUtf8());
    m_startWait = QStringLiteral("QEMU did not start");
    SignalWaiter waiter;
    waiter.watch(&m_process, &QProcess::started, started);
    waiter.watchFailedStart(&m_process, failedToStart);
    waiter.watchDestruction(this, failedToStart);
    // A stop ends the wait for a program that does not start (one on a disk that stalls, say).
    waiter.watch(m_startWaits.get(), &AbandonableWaits::abandoned, failedToStart);
    m_process.start();
    const std::optional<int> outcome = co_await waiter.wait(launchTimeout);
    if (!self)
        throw abandoned();
    if (outcome != started) {
        const QString description = outcome ? m_process.errorString() : QStringLiteral("it did not start within %1 seconds").arg(launchTimeout.count());
        const QSignalBlocker blocker(m_process);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        if (m_stopRequested)
            endStoppedStart();
        co_await failLaunch(description);
    }
    if (m_stopRequested) {
        killDuringStart();
        endStoppedStart();
    }
    if (m_guestMonitorSocket) {
        m_startWait = QStringLiteral("QEMU did not run the guest (see Logs/qemu.log)");
        co_await awaitGuest();
        if (!self)
            throw abandoned();
    }

    m_startWait.reset();
    setRuntimeState(VMRuntimeState::running);
    m_logging.log(QStringLiteral("Started QEMU for %1 (PID: %2)").arg(m_bundle.metadata.name).arg(m_process.processId()), QStringLiteral("QEMU"),
                  m_bundle);
    if (self && m_pendingExit) {
        const auto [exitCode, exitStatus] = *std::exchange(m_pendingExit, std::nullopt);
        handleTermination(exitCode, exitStatus);
    }
}

std::optional<QString> QEMUExecutor::startWait() const
{
    return m_runtimeState == VMRuntimeState::starting ? m_startWait : std::nullopt;
}

QCoro::Task<> QEMUExecutor::awaitGuest()
{
    const QPointer<QEMUExecutor> self(this);
    // Without -S QEMU runs the guest as soon as it enters its main loop, and only then does its monitor answer. Until
    // then it may wait on swtpm for good: a swtpm that ended or stopped ends the start, as QEMU will never get further.
    while (true) {
        if (m_stopRequested) {
            killDuringStart();
            endStoppedStart();
        }
        if (m_pendingExit)
            co_await failRun(exitMessage(std::exchange(m_pendingExit, std::nullopt)->first));
        if (m_tpmEmulator && !m_tpmEmulator->isRunning())
            co_await failRun(QStringLiteral("QEMU could not run the guest: swtpm, its TPM emulator, exited after it served tpm.sock "
                                            "(see Logs/swtpm.log). ")
                             + TPMEmulator::whatToPress.toString());
        if (helperStalled())
            co_await failRun(QStringLiteral("QEMU could not run the guest: swtpm, its TPM emulator, was stopped after it served tpm.sock "
                                            "and answers no more. ")
                             + TPMEmulator::whatToPress.toString());
        const std::optional<QByteArray> status =
            co_await QEMUHumanMonitor::ask(*m_guestMonitorSocket, QByteArrayLiteral("info status"), guestLookTimeout);
        if (!self)
            throw abandoned();
        if (status && status->contains("VM status: running") && !m_stopRequested && !m_pendingExit)
            co_return;
        co_await waitForExit(helperLookInterval);
        if (!self)
            throw abandoned();
    }
}

void QEMUExecutor::killDuringStart()
{
    // Its end is no news of a run: the start that ends it says why.
    const QSignalBlocker blocker(m_process);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    recordOutput(m_process.readAllStandardOutput());
}

QCoro::Task<> QEMUExecutor::failRun(QString message)
{
    const QPointer<QEMUExecutor> self(this);
    killDuringStart();
    m_logging.log(QStringLiteral("The start of QEMU for %1 failed: %2").arg(m_bundle.metadata.name, message), QStringLiteral("QEMU"), m_bundle);
    co_await releaseCompanions();
    if (self)
        setRuntimeState(VMRuntimeState::error);
    throw VirtualMachineError(VirtualMachineError::Case::runtimeError, message);
}

QString QEMUExecutor::exitMessage(int exitCode) const
{
    QString message = QStringLiteral("QEMU exited with code %1").arg(exitCode);
    if (const std::optional<QString> advice = HostProfile::missingFileAdvice(QString::fromUtf8(m_recentOutput)))
        message += QStringLiteral(". ") + *advice;
    return message;
}

QCoro::Task<> QEMUExecutor::stop(std::chrono::milliseconds grace)
{
    if (m_runtimeState == VMRuntimeState::starting) {
        co_await stopStart();
        co_return;
    }
    if (m_process.state() != QProcess::Running)
        co_return;
    const QPointer<QEMUExecutor> self(this);
    m_stopRequested = true;
    m_logging.log(QStringLiteral("Stopping QEMU for %1").arg(m_bundle.metadata.name), QStringLiteral("QEMU"), m_bundle);

    // A guest whose TPM emulator has stalled cannot shut down: QEMU is told to quit without waiting for it.
    bool ended = helperStalled() ? false : co_await endThroughMonitor(QByteArrayLiteral("system_powerdown"), grace, true);
    if (!self)
        co_return;
    if (!ended)
        ended = co_await endThroughMonitor(QByteArrayLiteral("quit"), quitGrace);
    if (!self)
        co_return;
    if (!ended) {
        m_process.terminate();
        ended = co_await waitForExit(terminationGrace);
    }
    if (!self)
        co_return;
    if (ended) {
        co_await endReported();
        co_return;
    }
    m_process.kill();
    co_await waitForExit(terminationGrace);
    if (self)
        co_await endReported();
}

QCoro::Task<> QEMUExecutor::stopStart()
{
    enum { ended };
    SignalWaiter waiter;
    waiter.watch(this, &QEMUExecutor::startEnded, ended);
    waiter.watchDestruction(this, ended);
    m_stopRequested = true;
    m_logging.log(QStringLiteral("Stopping the start of QEMU for %1").arg(m_bundle.metadata.name), QStringLiteral("QEMU"), m_bundle);
    if (m_startWaits)
        m_startWaits->abandon();
    // A TPM emulator that never serves its socket would hold the start until its own limit; once it is gone the start
    // sees it at its next look. A QEMU being launched is ended by the start, which looks for the stop once it runs.
    if (m_tpmEmulator)
        m_tpmEmulator->stop();
    // A guard only: the start looks for the stop after each of its waits, the longest of them the launch's.
    co_await waiter.wait(tpmEmulatorTimeout + launchTimeout);
}

QCoro::Task<> QEMUExecutor::endReported()
{
    if (!m_terminationPending)
        co_return;
    enum { reported };
    SignalWaiter waiter;
    waiter.watch(this, &QEMUExecutor::processExited, reported);
    waiter.watchDestruction(this, reported);
    // A guard only: the writer has at most twice the log's limit left to write.
    co_await waiter.wait(terminationGrace);
}

QCoro::Task<bool> QEMUExecutor::endThroughMonitor(QByteArray command, std::chrono::milliseconds grace, bool untilHelperStalls)
{
    const QPointer<QEMUExecutor> self(this);
    const bool taken = co_await sendMonitorCommand(std::move(command));
    if (!self)
        co_return true; // gone, and QEMU with it
    if (!taken)
        co_return false;
    // The wait is cut short once a helper stalls: the guest then waits for it as long as it would for anything.
    const QDeadlineTimer deadline(grace);
    while (true) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        if (co_await waitForExit(std::min(left, helperLookInterval)))
            co_return true;
        if (!self)
            co_return true;
        if (deadline.hasExpired() || (untilHelperStalls && helperStalled()))
            co_return false;
    }
}

bool QEMUExecutor::helperStalled() const
{
    return m_tpmEmulator && m_tpmEmulator->isStalled();
}

QCoro::Task<bool> QEMUExecutor::waitForExit(std::chrono::milliseconds timeout)
{
    enum { exited };
    SignalWaiter waiter;
    waiter.watch(&m_process, &QProcess::finished, exited);
    waiter.watchDestruction(this, exited);
    if (m_process.state() == QProcess::NotRunning)
        co_return true;
    co_return co_await waiter.wait(timeout) == exited;
}

QCoro::Task<bool> QEMUExecutor::sendMonitorCommand(QByteArray command)
{
    constexpr std::chrono::seconds monitorTimeout{2};
    co_return co_await QEMUHumanMonitor::send(m_bundle.layout().qemuMonitorSocketURL(), std::move(command), monitorTimeout);
}

void QEMUExecutor::setRuntimeState(VMRuntimeState state)
{
    m_runtimeState = state;
    if (onStateChanged)
        onStateChanged(state);
}

void QEMUExecutor::endStoppedStart()
{
    releaseCompanions();
    setRuntimeState(VMRuntimeState::stopped);
    m_logging.log(QStringLiteral("The start of QEMU for %1 was stopped").arg(m_bundle.metadata.name), QStringLiteral("QEMU"), m_bundle);
    throw VirtualMachineError(VirtualMachineError::Case::runtimeError, startStopped.toString());
}

std::shared_ptr<PrivateRuntimeFolder> QEMUExecutor::makeRunFolders(const QString &logsFolder, const QString &runtimeFolder)
{
    // A link in place of Logs is replaced, so QEMU's output is never written elsewhere.
    ConfinedFolder::create(logsFolder);
    if (runtimeFolder.isEmpty())
        return nullptr;
    return std::make_shared<PrivateRuntimeFolder>(runtimeFolder);
}

QCoro::Task<> QEMUExecutor::failLaunch(QString detail)
{
    QPointer<QEMUExecutor> self(this);
    co_await releaseCompanions();
    if (self)
        setRuntimeState(VMRuntimeState::error);
    throw VirtualMachineError(VirtualMachineError::Case::runtimeError, QStringLiteral("Failed to start QEMU: ") + detail);
}

void QEMUExecutor::handleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    recordOutput(m_process.readAllStandardOutput());
    if (m_runtimeState == VMRuntimeState::starting) {
        m_pendingExit = std::pair{exitCode, exitStatus};
        return;
    }
    if (m_runtimeState == VMRuntimeState::running)
        handleTermination(exitCode, exitStatus);
}

void QEMUExecutor::handleTermination(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_terminationPending = true;
    m_tpmEmulator.reset();
    const QPointer<QEMUExecutor> self(this);
    // The private folder is removed on the writer's thread too, before anyone hears of the end. The call holds
    // its only reference: a copy left here would remove it on this thread whenever the writer was quicker.
    m_log->whenWritten([self, exitCode, exitStatus, folder = std::shared_ptr<PrivateRuntimeFolder>(std::move(m_runtimeFolder))]() mutable {
        folder.reset();
        // Back on the GUI thread, where alone the executor may go: it is looked for there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, exitCode, exitStatus] {
                if (self)
                    self->reportTermination(exitCode, exitStatus);
            },
            Qt::QueuedConnection);
    });
}

void QEMUExecutor::reportTermination(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_terminationPending = false;
    releaseCompanions();
    QPointer<QEMUExecutor> self(this);
    // A signal counts as a failure, unless the stop sent it; Qt reports its number as the code.
    if (!m_stopRequested && (exitStatus == QProcess::CrashExit || exitCode != 0)) {
        const QString message = exitMessage(exitCode);
        setRuntimeState(VMRuntimeState::error);
        if (self && onError)
            onError(VirtualMachineError(VirtualMachineError::Case::runtimeError, message));
    } else {
        setRuntimeState(VMRuntimeState::stopped);
        if (self && onStopped)
            onStopped();
    }
    if (self)
        Q_EMIT processExited();
}

void QEMUExecutor::recordOutput(const QByteArray &output)
{
    // A few lines are enough to explain why QEMU gave up; the log keeps the rest.
    constexpr qsizetype recentOutputLimit = 4096;
    m_log->append(output);
    m_recentOutput.append(output);
    if (m_recentOutput.size() > recentOutputLimit)
        m_recentOutput.remove(0, m_recentOutput.size() - recentOutputLimit);
}

QFuture<void> QEMUExecutor::releaseCompanions()
{
    m_tpmEmulator.reset();
    return dropOnWorker(std::exchange(m_runtimeFolder, nullptr));
}
