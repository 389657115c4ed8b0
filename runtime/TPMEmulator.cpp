// SPDX-License-Identifier: MIT
#include "TPMEmulator.h"

#include "BackgroundWork.h"
#include "ChildDescriptors.h"
#include "ConfinedFolder.h"
#include "FileOperations.h"
#include "PlatformError.h"
#include "SignalWaiter.h"
#include "StoppedProcess.h"
#include "VMBundle.h"
#include "VirtualMachineError.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QSignalBlocker>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

using namespace std::chrono_literals;

namespace {

constexpr auto pollInterval = 25ms;

VirtualMachineError abandoned()
{
    return VirtualMachineError(VirtualMachineError::Case::runtimeError, QStringLiteral("The TPM emulator was abandoned while it started."));
}

// Kept out of the coroutine: g++ 12 crashes on the duration cast inside it.
QString notServedWithin(std::chrono::milliseconds timeout)
{
    return QStringLiteral("swtpm did not serve tpm.sock within %1 seconds.").arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

// Kept out of the coroutine too: with UBSan and no optimisation, g++ 12 crashes on a local enumeration inside it.
enum LaunchOutcome { started, failedToStart };

} // namespace

TPMEmulator::TPMEmulator(QString program, QString bundleFolder, QObject *parent)
    : QObject(parent)
    , m_program(std::move(program))
    , m_bundleFolder(std::move(bundleFolder))
    , m_log(CappedLogFile(VMBundle::Layout{m_bundleFolder}.logsDirectoryURL() + QStringLiteral("/swtpm.log"), logSizeLimit))
{
    m_process.setProgram(m_program);
    m_process.setArguments(arguments());
    m_process.setWorkingDirectory(m_bundleFolder);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A group of its own holds whatever swtpm starts: it all ends with it.
        ::setpgid(0, 0);
        ChildDescriptors::keepOnly({});
    });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { m_log.append(m_process.readAllStandardOutput()); });
}

TPMEmulator::~TPMEmulator()
{
    stop();
}

QStringList TPMEmulator::arguments()
{
    // Relative paths: the bundle folder may be too deep for a socket path, and may hold commas.
    return {QStringLiteral("socket"),
            QStringLiteral("--tpm2"),
            QStringLiteral("--tpmstate"),
            QStringLiteral("dir=") + stateFolderName.toString(),
            QStringLiteral("--ctrl"),
            QStringLiteral("type=unixio,path=") + VMBundle::Layout::tpmSocketFileName.toString(),
            QStringLiteral("--terminate")};
}

QString TPMEmulator::socketPath() const
{
    return VMBundle::Layout{m_bundleFolder}.tpmSocketURL();
}

QCoro::Task<> TPMEmulator::start(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QPointer<TPMEmulator> self(this);
    std::optional<QString> unprepared;
    try {
        co_await BackgroundWork::runFor(m_bundleFolder, &TPMEmulator::prepare, m_bundleFolder, socketPath());
    } catch (const PlatformError &error) {
        unprepared = error.description();
    }
    if (!self || m_stopped)
        throw abandoned();
    if (unprepared)
        fail(*unprepared);

    SignalWaiter waiter;
    waiter.watch(&m_process, &QProcess::started, started);
    waiter.watchFailedStart(&m_process, failedToStart);
    waiter.watchDestruction(this, failedToStart);
    m_process.start();
    if (m_process.processId() > 0)
        m_group = ProcessGroupHold::join(pid_t(m_process.processId()));
    const std::chrono::milliseconds launchTime(deadline.remainingTime());
    const std::optional<int> outcome = co_await waiter.wait(launchTime);
    if (!self)
        throw abandoned();
    if (outcome != started)
        fail(QStringLiteral("swtpm could not be started: ") + m_process.errorString());

    while (!co_await BackgroundWork::run(&TPMEmulator::isSocket, socketPath())) {
        if (!self || m_stopped)
            throw abandoned();
        if (!isRunning())
            fail(QStringLiteral("swtpm exited before it served tpm.sock (see Logs/swtpm.log)."));
        if (deadline.hasExpired())
            fail(notServedWithin(timeout));
        co_await QCoro::sleepFor(pollInterval);
        if (!self)
            throw abandoned();
    }
}

void TPMEmulator::prepare(const QString &bundleFolder, const QString &socketPath)
{
    // A link in place of the state folder is replaced, so the TPM state is never written elsewhere.
    ConfinedFolder::create(bundleFolder + QLatin1Char('/') + stateFolderName.toString());
    FileOperations::removeFile(socketPath);
}

bool TPMEmulator::isSocket(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

void TPMEmulator::fail(const QString &reason)
{
    stop();
    throw VirtualMachineError(VirtualMachineError::Case::runtimeError,
                              QStringLiteral("Failed to start the TPM emulator: ") + reason + QLatin1Char(' ') + whatToPress.toString());
}

bool TPMEmulator::isStalled() const
{
    return m_group.group() > 0 && StoppedProcess::inGroup(m_group.group());
}

void TPMEmulator::stop()
{
    m_stopped = true;
    const QSignalBlocker blocker(m_process);
    const pid_t group = m_group.group();
    // A stopped process keeps SIGTERM until it runs again.
    if (group > 0) {
        ::kill(-group, SIGTERM);
        ::kill(-group, SIGCONT);
    }
    if (m_process.state() != QProcess::NotRunning) {
        if (group <= 0)
            m_process.terminate();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        m_log.append(m_process.readAllStandardOutput());
    }
    // What swtpm started and left behind ends too; the group's number is let go then.
    if (group > 0)
        ::kill(-group, SIGKILL);
    m_group.release();
}
