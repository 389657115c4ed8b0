// SPDX-License-Identifier: MIT
#include "QemuVirtualMachine.h"

#include "ChildProcess.h"
#include "DiskSync.h"
#include "GuiThreadDiskCheck.h"
#include "HostInstallAdvice.h"
#include "InheritedFile.h"
#include "AbandonableWaits.h"
#include "LaunchWatch.h"
#include "PlatformError.h"
#include "ProcessorUse.h"
#include "QemuCommandLine.h"
#include "QemuLoadFailure.h"
#include "QemuRunFiles.h"
#include "QemuRuntimeDirectory.h"
#include "QmpClient.h"
#include "SavedMemoryImage.h"
#include "SerialConsoleLog.h"
#include "SharedGuestMemory.h"
#include "SignalWaiter.h"
#include "StoppedProcess.h"
#include "VirtiofsDaemon.h"
#include "WorkerPool.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

/// QEMU's process as its monitor's peer: on a busy host a QEMU still at work on its start, or waiting for a processor, is
/// waited for.
QmpClient::Peer qemuPeer(ChildProcess &qemu)
{
    const auto use = std::make_shared<ProcessorUse>(qemu.processId());
    // Its last known wait stays once it is gone, so that the time it waited is never taken back.
    const auto waited = std::make_shared<std::chrono::milliseconds>(0);
    return {.alive = [process = QPointer<ChildProcess>(&qemu)] { return process && process->isRunning(); },
            .working = [use] { return use->advanced(); },
            .waitedForProcessor = [processId = qemu.processId(), waited] {
                *waited = std::max(*waited, ProcessorUse::waitedFor(processId).value_or(*waited));
                return *waited;
            }};
}

/// What a coroutine reports when its machine was released while it waited: its own failure, else the release.
std::exception_ptr failureOrRelease(std::exception_ptr failure, const QString &release)
{
    return failure ? failure : std::make_exception_ptr(VirtualizationError(VirtualizationError::Code::operationCancelled, release));
}

using namespace std::chrono_literals;

/// What a user is told when the server of a machine's shared folders stopped, and QEMU, which waits for it, stops answering.
constexpr QStringView sharesServerHung = u"The server of the VM's shared folders stopped answering, so QEMU, which waits for it, is ended. Press Stop, then start the VM again.";
/// What a user is told when QEMU's own process stopped.
constexpr QStringView qemuHung = u"QEMU stopped answering, so it is ended. Press Stop, then start the VM again.";
/// What a user is told beside QEMU's silence when nothing shows why, and QEMU may wait for a shared folders' server.
constexpr QStringView sharesServerMayHang = u" The server of the VM's shared folders may have stopped answering.";

/// How long QEMU, virtiofsd and the monitor get to end in an orderly way before they are made to.
constexpr auto gracePeriod = 5s;
/// How often a stop that waits for the run to end looks whether a process of it has been stopped.
constexpr auto stallLookInterval = 250ms;
/// How long a QEMU that failed to start gets to finish saying why.
constexpr auto launchFailureGrace = 2s;
/// Saving and restoring move the guest's memory through a pipe; the slowest of disks still moves this much a second.
constexpr quint64 slowestMigrationBytesPerSecond = quint64(32) << 20;
constexpr auto shortestMigrationTimeout = 60s;
/// QEMU's migration is throttled to 128 MiB/s unless told otherwise; a file is no network link to spare.
constexpr qint64 migrationBandwidth = qint64(1) << 40;
/// Threads that write (and read) the guest's memory pages in parallel, each at the pages' own places in the file.
constexpr int migrationChannels = 4;
/// How long a guest whose balloon driver names free pages runs on once its save has begun; then it is paused again.
constexpr auto freePageHintPeriod = 5s;
/// Where the virt machine's memory begins in the guest's physical address space.
constexpr quint64 guestMemoryBase = quint64(1) << 30;

/// The 16-bit index at `address` of the guest's memory `memory` (a ring's index: little-endian); nullopt outside it.
std::optional<quint16> guestIndexAt(const SharedGuestMemory &memory, quint64 address)
{
    if (address < guestMemoryBase || address - guestMemoryBase + 2 > memory.size())
        return std::nullopt;
    uchar bytes[2] = {};
    if (::pread(memory.descriptor(), bytes, 2, off_t(address - guestMemoryBase)) != 2)
        return std::nullopt;
    return qFromLittleEndian<quint16>(bytes);
}

enum MigrationOutcome { migrationEnded, qemuEnded };

/// A new empty file beside `url` for QEMU to write into; its path.
QString makeTemporarySibling(const QString &url)
{
    GuiThreadDiskCheck::note("create a temporary file for", url);
    const QFileInfo destination(url);
    QByteArray pattern = QFile::encodeName(destination.absolutePath() + QStringLiteral("/.") + destination.fileName() + QStringLiteral(".XXXXXX"));
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        throw PlatformError::posix(errno, url);
    ::close(descriptor);
    return QFile::decodeName(pattern);
}

/// The file as QEMU's migration channel; named apart from a URI, so that no character of the path means anything to QEMU.
QJsonObject fileChannelArguments(const QString &path)
{
    const QJsonObject address{{QStringLiteral("transport"), QStringLiteral("file")}, {QStringLiteral("filename"), path}, {QStringLiteral("offset"), 0}};
    const QJsonObject channel{{QStringLiteral("channel-type"), QStringLiteral("main")}, {QStringLiteral("addr"), address}};
    return {{QStringLiteral("channels"), QJsonArray{channel}}};
}

VirtualizationError stateThroughLink()
{
    return VirtualizationError(VirtualizationError::Code::restoreFailed,
                               QStringLiteral("The saved state is reached through a symbolic link. A VM uses only the files inside its bundle: "
                                              "replace the link with a copy of what it points to."));
}

/// The saved state at `url`, opened for reading without following a link; a link there is refused.
std::shared_ptr<const InheritedFile> openStateFile(const QString &url)
{
    try {
        return std::make_shared<const InheritedFile>(InheritedFile::open(url, InheritedFile::Access::readOnly));
    } catch (const PlatformError &error) {
        if (error.domain() == PlatformError::Domain::posix && (error.code() == ELOOP || error.code() == ENOTDIR))
            throw stateThroughLink();
        throw;
    }
}

/// Why this host cannot run `configuration`, or nothing; blocking, for a worker: it looks at the files the machine uses.
std::exception_ptr refusalOfConfiguration(const VirtualMachineConfiguration &configuration)
{
    try {
        configuration.validate();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

/// Why the saved state at `url` cannot be restored from before anything starts (a link, nothing there); blocking, for a worker.
std::exception_ptr refusalOfState(QString url)
{
    const QFileInfo state(url);
    if (state.isSymLink())
        return std::make_exception_ptr(stateThroughLink());
    if (!state.isFile())
        return std::make_exception_ptr(
            VirtualizationError(VirtualizationError::Code::restoreFailed, QStringLiteral("The saved state does not exist: %1").arg(url)));
    return nullptr;
}

/// The saved state opened without following a link, with where its image of the memory lies when it has one.
struct OpenedState {
    std::shared_ptr<const InheritedFile> file;
    std::optional<SavedMemoryImage::Location> image;
    std::exception_ptr failure;
};

/// Opens the saved state at `url` and reads where its parts lie; blocking, for a worker.
OpenedState openState(QString url)
{
    OpenedState opened;
    try {
        opened.file = openStateFile(url);
        opened.image = SavedMemoryImage::locate(opened.file->pathInChild());
    } catch (...) {
        opened.failure = std::current_exception();
    }
    return opened;
}

QJsonObject capability(const QString &name, bool state = true)
{
    return {{QStringLiteral("capability"), name}, {QStringLiteral("state"), state}};
}

/*
 * Saving and restoring wait for QEMU's MIGRATION events, which it sends only
 * when asked to. With mapped-ram each page of guest memory has a fixed place
 * in the file, so several multifd threads write and read it at once, and a
 * restore maps only the pages the guest had touched: the file stays sparse
 * (as long as the memory, with only those pages allocated) and a restored
 * QEMU is no larger than the saved one was.
 *
 * Shared guest memory is left out instead (x-ignore-shared): the saved state
 * carries its own image of it, and QEMU's part is the devices' state and
 * small memories such as the firmware's flash. QEMU 10 cannot combine that
 * with mapped-ram (the save fails writing the page map of the memory it left
 * out), so that part is a plain stream.
 */
QJsonObject migrationCapabilitiesArguments(bool leavesOutSharedMemory)
{
    return {{QStringLiteral("capabilities"),
             QJsonArray{capability(QStringLiteral("events")), capability(QStringLiteral("mapped-ram"), !leavesOutSharedMemory),
                        capability(QStringLiteral("multifd"), !leavesOutSharedMemory),
                        capability(QStringLiteral("x-ignore-shared"), leavesOutSharedMemory)}}};
}

// Run on a worker thread, each holding the memory it copies; they report what they throw rather than throw it.
std::exception_ptr appendMemoryImage(QString path, std::shared_ptr<const SharedGuestMemory> memory)
{
    try {
        SavedMemoryImage::append(path, *memory);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

/// QEMU does not sync what it writes: the state reaches the disk here, on a worker thread, before it is renamed into place.
std::exception_ptr syncStateFile(QString path)
{
    try {
        DiskSync::syncItem(path);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

/// The new state takes the place of the old one; on a worker thread, as the rename may wait for the disk.
std::exception_ptr renameStateFile(QString temporary, QString url)
{
    GuiThreadDiskCheck::note("rename into", url);
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(url).constData()) != 0)
        return std::make_exception_ptr(PlatformError::posix(errno, url));
    return nullptr;
}

/// makeTemporarySibling() on a worker thread: the path, or what it threw.
std::pair<QString, std::exception_ptr> makeTemporarySiblingOf(QString url)
{
    try {
        return {makeTemporarySibling(url), nullptr};
    } catch (...) {
        return {QString(), std::current_exception()};
    }
}

std::exception_ptr loadMemoryImage(QString path, SavedMemoryImage::Location location, std::shared_ptr<const SharedGuestMemory> memory)
{
    try {
        SavedMemoryImage::load(path, location, *memory);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

QJsonObject migrationParametersArguments()
{
    return {{QStringLiteral("max-bandwidth"), migrationBandwidth}, {QStringLiteral("multifd-channels"), migrationChannels}};
}

/// QEMU's reasons not to migrate, one sentence.
QString blockerText(const QJsonArray &reasons)
{
    QStringList texts;
    for (const QJsonValue &reason : reasons)
        texts << reason.toString();
    return QStringLiteral("QEMU cannot save this virtual machine's state: ") + texts.join(QStringLiteral("; "));
}

QString daemonRefusal(const QString &program)
{
    return QStringLiteral("The shared-folder server %1 cannot hand its state over to a saved machine; virtiofsd 1.11 or later can. "
                          "Build and install it with the set-up command: %2")
        .arg(program, HostInstallAdvice::virtiofsdSetupCommand.toString());
}

/// A server that did not say in time whether it migrates: nothing is known of it, and the host may only be busy.
QString daemonUnanswered(const QString &program, std::chrono::milliseconds limit)
{
    return QStringLiteral("The shared-folder server %1 did not say within %2 seconds whether it can hand its state over to a saved machine, "
                          "so nothing was saved. The host may be busy: try again.")
        .arg(program)
        .arg(std::chrono::ceil<std::chrono::seconds>(limit).count());
}

/// Whether the driver of a balloon whose virtio status is `status` has agreed to name free pages during a migration.
bool takesFreePageHints(const QJsonObject &status)
{
    const QJsonArray features = status.value(QStringLiteral("guest-features")).toObject().value(QStringLiteral("dev-features")).toArray();
    return std::any_of(features.begin(), features.end(),
                       [](const QJsonValue &feature) { return feature.toString().startsWith(QLatin1String("VIRTIO_BALLOON_F_FREE_PAGE_HINT")); });
}

/// A monitor's answer as one text: JSON for objects and lists, the text itself for the human monitor's.
QString describeAnswer(const QJsonValue &answer)
{
    if (answer.isObject())
        return QString::fromUtf8(QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact));
    if (answer.isArray())
        return QString::fromUtf8(QJsonDocument(answer.toArray()).toJson(QJsonDocument::Compact));
    return answer.toVariant().toString().trimmed();
}

bool isFinalMigrationStatus(const QString &status)
{
    return status == QLatin1String("completed") || status == QLatin1String("failed") || status == QLatin1String("cancelled");
}

} // namespace

namespace {

/// Hands the run's files to a worker as the run goes, once everything that uses them has gone.
struct RunFilesHolder {
    ~RunFilesHolder() { QemuRunFiles::removeLater(std::move(files)); }

    std::shared_ptr<QemuRunFiles> files;
};

} // namespace

struct QemuVirtualMachine::Run {
    Run(quint64 generation, std::shared_ptr<QemuRunFiles> files)
        : generation(generation)
        , held{std::move(files)}
    {
    }

    const QemuRuntimeDirectory &directory() const { return held.files->directory(); }

    const quint64 generation;
    // Torn down in reverse order of declaration: the monitor, QEMU, the daemons, then the files (the console's log and
    // the runtime folder among them), on a worker unless a stop removed them already.
    RunFilesHolder held;
    /// The guest's memory when file-system servers share it; also held by a copy of it that is under way.
    std::shared_ptr<SharedGuestMemory> sharedMemory;
    std::vector<std::unique_ptr<VirtiofsDaemon>> fileSystemDaemons;
    ChildProcess qemu;
    /// QEMU's processor time, as the start's watch last saw it; none before QEMU runs.
    std::optional<ProcessorUse> qemuUse;
    std::unique_ptr<QmpClient> monitor;
    bool stopRequested = false;
    bool guestRequestedShutdown = false;
    std::optional<QString> monitorLoss;
    /// Why QEMU was given up on when a command of the monitor went unanswered.
    std::optional<QString> unansweredMonitor;
    /// QEMU left a command unanswered and is being ended, with its servers, by that command, which reports the end.
    bool endingAfterSilence = false;
    /// Why a shared folder lost its server, once one has: the guest's calls into it hang, and the state can no longer be saved.
    std::optional<QString> sharingStop;
    QemuCommandLine::Paths paths;
    QList<VirtiofsDaemon::Launch> daemonLaunches;
    QStringList arguments;
};

QemuVirtualMachine::QemuVirtualMachine(VirtualMachineConfiguration configuration, HostProfile profile, QString logDirectory, QObject *parent)
    : VirtualMachine(parent)
    , m_configuration(std::move(configuration))
    , m_profile(std::move(profile))
    , m_logDirectory(std::move(logDirectory))
{
    for (const NetworkDeviceConfiguration &device : m_configuration.networkDevices)
        m_macAddresses << device.macAddress.value_or(MACAddress::randomLocallyAdministered());
    if (const auto *generic = std::get_if<GenericPlatformConfiguration>(&m_configuration.platform))
        m_machineIdentifier = generic->machineIdentifier.value_or(QUuid::createUuid());
    else
        m_machineIdentifier = QUuid::fromRfc4122(std::get<MacPlatformConfiguration>(m_configuration.platform).machineIdentifier.bytes());
}

QemuVirtualMachine::~QemuVirtualMachine() = default;

// ---------------------------------------------------------------- operations

QCoro::Task<> QemuVirtualMachine::start()
{
    requireState(canStart(), QStringLiteral("start"));
    const QPointer<QemuVirtualMachine> self(this);
    beginLaunch(State::starting);
    // The check looks at the bundle's files, which may wait on a slow disk: a worker looks, within the start's limit.
    const std::optional<std::exception_ptr> refusal
        = co_await m_startWaits->await(WorkerPool::runFor(bundleFolder(), &refusalOfConfiguration, m_configuration));
    if (!self)
        std::rethrow_exception(failureOrRelease(nullptr, QStringLiteral("The virtual machine was released while it started.")));
    if (refusal && *refusal)
        refuseLaunch(*refusal);
    std::exception_ptr failure;
    try {
        requireLaunchGoesOn();
        co_await launch(false, nullptr, false);
        co_await execute(QStringLiteral("cont"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(failureOrRelease(failure, QStringLiteral("The virtual machine was released while it started.")));
    m_launchWatch.reset();
    // A stop asked meanwhile ended QEMU, even one whose last answer was already on its way; so did the start's watch.
    if (failure || m_startStopped || m_launchGivenUp) {
        const VirtualizationError error = m_startStopped ? stoppedWhileStarting()
                                          : m_launchGivenUp
                                              ? *m_launchGivenUp
                                              : co_await explainLaunchFailure(failure, VirtualizationError::Code::internalError);
        if (!self)
            throw error;
        co_await abandonLaunch(error);
    }
    setState(State::running);
}

QCoro::Task<> QemuVirtualMachine::stop()
{
    requireState(canStop(), QStringLiteral("stop"));
    if (isStarting()) {
        co_await stopStart();
        co_return;
    }
    const QPointer<QemuVirtualMachine> self(this);
    const quint64 generation = m_run->generation;
    setState(State::stopping);
    m_run->stopRequested = true;
    // A stopped QEMU leaves `quit` unanswered, and so may one that waits on a stopped server as it quits: neither is
    // asked, and both are killed below.
    if (monitorWorks() && judgeSilence() == Silence::unexplained) {
        try {
            co_await execute(QStringLiteral("quit"), QJsonObject(), m_stopGrace);
        } catch (const VirtualizationError &) {
            // QEMU may be gone before it answers; the process decides.
        }
    }
    requireCurrent(self, generation);
    if (!co_await waitForOrderlyEnd(m_run->qemu)) {
        requireCurrent(self, generation);
        // A QEMU that waits on a stopped server as it quits would do the same on SIGTERM; SIGKILL reaches it, and a
        // stopped one, at once.
        if (judgeSilence() == Silence::unexplained)
            co_await m_run->qemu.terminate(m_stopGrace);
        else
            co_await m_run->qemu.killGroup(gracePeriod);
    }
    // Each server ends by itself once QEMU is gone, and so lets the process that serves the share, its own child,
    // close the shared folders first. One that does not (that child hangs, or was stopped) is killed with the whole of
    // its process group, and the stop waits for all of it to end.
    for (size_t index = 0;; ++index) {
        requireCurrent(self, generation);
        if (index >= m_run->fileSystemDaemons.size())
            break;
        co_await waitForOrderlyEnd(m_run->fileSystemDaemons[index]->process());
        requireCurrent(self, generation);
        co_await m_run->fileSystemDaemons[index]->process().killGroup(gracePeriod);
    }
    co_await endRun(std::move(m_run));
    if (!self)
        throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released."));
    setState(State::stopped);
}

QCoro::Task<bool> QemuVirtualMachine::waitForOrderlyEnd(ChildProcess &process)
{
    const QPointer<QemuVirtualMachine> self(this);
    const QPointer<ChildProcess> watched(&process);
    const QDeadlineTimer deadline(m_stopGrace);
    while (true) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        if (co_await process.waitForExit(std::min(left, stallLookInterval)))
            co_return true;
        // Gone with its machine, the process was killed and reaped.
        if (!self || !watched || !m_run)
            co_return true;
        if (deadline.hasExpired() || judgeSilence() != Silence::unexplained)
            co_return false;
    }
}

QCoro::Task<> QemuVirtualMachine::stopStart()
{
    const QPointer<QemuVirtualMachine> self(this);
    // The start or restore under way reports its end, as stopped, once everything it started has gone.
    SignalWaiter ended;
    ended.watch(this, &VirtualMachine::stateChanged, 0, [](State state) { return state == State::stopped; });
    ended.watchDestruction(this, 0);
    m_startStopped = true;
    setState(State::stopping);
    if (m_startWaits)
        m_startWaits->abandon();
    if (m_run) {
        m_run->stopRequested = true;
        // Whatever the start waits for from QEMU ends now: the monitor's opening, its greeting or an answer.
        if (m_run->monitor)
            m_run->monitor->close();
        co_await killRunProcesses();
    }
    // Each step of a start is bounded, and it ends at its next step once QEMU has gone.
    co_await ended.wait(std::chrono::hours(1));
    if (!self)
        throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released."));
}

QCoro::Task<> QemuVirtualMachine::abandonLaunch(VirtualizationError error)
{
    const QPointer<QemuVirtualMachine> self(this);
    m_launchWatch.reset();
    co_await killRunProcesses();
    if (!self)
        throw error;
    co_await endRun(std::move(m_run));
    if (!self)
        throw error;
    setState(State::stopped);
    throw error;
}

QCoro::Task<> QemuVirtualMachine::killRunProcesses()
{
    if (!m_run)
        co_return;
    const QPointer<QemuVirtualMachine> self(this);
    const quint64 generation = m_run->generation;
    const QDeadlineTimer deadline(endingLimit());
    const auto left = [&deadline] { return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)); };
    co_await m_run->qemu.killGroup(left());
    for (size_t index = 0;; ++index) {
        if (!self || !isCurrent(generation) || index >= m_run->fileSystemDaemons.size())
            co_return;
        co_await m_run->fileSystemDaemons[index]->process().killGroup(left());
    }
}

QCoro::Task<> QemuVirtualMachine::pause()
{
    requireState(canPause(), QStringLiteral("pause"));
    co_await changeRunState(QStringLiteral("stop"), State::pausing, State::paused, State::running);
}

QCoro::Task<> QemuVirtualMachine::resume()
{
    requireState(canResume(), QStringLiteral("resume"));
    co_await changeRunState(QStringLiteral("cont"), State::resuming, State::running, State::paused);
}

QCoro::Task<> QemuVirtualMachine::validateSaveMachineStateSupport()
{
    requireState(runsOrIsPaused(), QStringLiteral("save its state"));
    m_configuration.validateSaveRestoreSupport();
    if (m_run->sharingStop)
        throw VirtualizationError(VirtualizationError::Code::notSupported,
                                  *m_run->sharingStop + QStringLiteral(" The guest's files in that share are cut off, so its state cannot be saved."));
    const QPointer<QemuVirtualMachine> self(this);
    const quint64 generation = m_run->generation;
    const QStringList programs = daemonPrograms();

    const QJsonObject migration = (co_await execute(QStringLiteral("query-migrate"))).toObject();
    const QJsonArray blockers = migration.value(QStringLiteral("blocked-reasons")).toArray();
    if (!blockers.isEmpty())
        throw VirtualizationError(VirtualizationError::Code::notSupported, blockerText(blockers));
    // A daemon that cannot migrate blocks nothing beforehand: QEMU would write all of the memory and fail only at the end.
    for (const QString &program : programs) {
        const VirtiofsDaemon::MigrationSupport support = co_await VirtiofsDaemon::migratesState(program, capabilityLimit());
        requireCurrent(self, generation);
        if (support == VirtiofsDaemon::MigrationSupport::unanswered)
            throw VirtualizationError(VirtualizationError::Code::internalError, daemonUnanswered(program, capabilityLimit()));
        if (support == VirtiofsDaemon::MigrationSupport::refuses)
            throw VirtualizationError(VirtualizationError::Code::notSupported, daemonRefusal(program));
    }
}

QCoro::Task<> QemuVirtualMachine::saveMachineStateTo(QString url, SaveStart start)
{
    requireState(canSaveMachineState(), QStringLiteral("save its state"));
    const QPointer<QemuVirtualMachine> self(this);
    const quint64 generation = m_run->generation;
    co_await validateSaveMachineStateSupport();
    requireCurrent(self, generation);
    requireState(canSaveMachineState(), QStringLiteral("save its state"));
    setState(State::saving);
    std::exception_ptr failure;
    try {
        co_await writeMachineState(url, start);
    } catch (const VirtualizationError &error) {
        // QEMU that did not answer a command of the save is ended; the user is told why in this application's words.
        failure = error.code() == VirtualizationError::Code::machineUnresponsive ? std::make_exception_ptr(stalledSave(true)) : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(failureOrRelease(failure, QStringLiteral("The virtual machine was released while its state was saved.")));
    if (failure) {
        // The code says that the save failed; the text says only why, for callers that put their own sentence first.
        const VirtualizationError error = describeFailure(failure, VirtualizationError::Code::saveFailed);
        // A machine that went away meanwhile has been reported stopped or failed already.
        if (isCurrent(generation) && monitorWorks())
            setState(State::paused);
        throw error;
    }
    setState(State::paused);
}

QCoro::Task<> QemuVirtualMachine::restoreMachineStateFrom(QString url)
{
    requireState(canRestoreMachineState(), QStringLiteral("restore its state"));
    const QPointer<QemuVirtualMachine> self(this);
    beginLaunch(State::restoring);
    // Even a look at the state or the machine's files waits on a slow disk: a worker looks, within the start's limit.
    std::optional<std::exception_ptr> refusal
        = co_await m_startWaits->await(WorkerPool::runFor(bundleFolder(), [configuration = m_configuration, url] {
              const std::exception_ptr configurationRefusal = refusalOfConfiguration(configuration);
              return configurationRefusal ? configurationRefusal : refusalOfState(url);
          }));
    if (!self)
        std::rethrow_exception(failureOrRelease(nullptr, QStringLiteral("The virtual machine was released while its state was restored.")));
    if (refusal && !*refusal) {
        try {
            m_configuration.validateSaveRestoreSupport();
        } catch (...) {
            refusal = std::current_exception();
        }
    }
    if (refusal && *refusal)
        refuseLaunch(*refusal);
    std::exception_ptr failure;
    try {
        requireLaunchGoesOn();
        co_await readMachineState(url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(failureOrRelease(failure, QStringLiteral("The virtual machine was released while its state was restored.")));
    m_launchWatch.reset();
    if (failure || m_startStopped || m_launchGivenUp) {
        // The code says that the restore failed; the text says only why, for callers that put their own sentence first.
        const VirtualizationError error = m_startStopped ? stoppedWhileStarting()
                                          : m_launchGivenUp
                                              ? VirtualizationError(VirtualizationError::Code::restoreFailed, m_launchGivenUp->localizedDescription())
                                              : co_await explainLaunchFailure(failure, VirtualizationError::Code::restoreFailed);
        if (!self)
            throw error;
        co_await abandonLaunch(error);
    }
    setState(State::paused);
}

QString QemuVirtualMachine::serialConsoleSocketPath() const
{
    return m_run && !m_configuration.serialPorts.isEmpty() ? m_run->directory().serialSocketPath() : QString();
}

QString QemuVirtualMachine::displaySocketPath() const
{
    return m_run && !m_configuration.graphicsDevices.isEmpty() ? m_run->directory().displaySocketPath() : QString();
}

qint64 QemuVirtualMachine::processId() const
{
    return m_run ? m_run->qemu.processId() : 0;
}

QCoro::Task<> QemuVirtualMachine::sendConsoleBreak()
{
    co_await execute(QStringLiteral("chardev-send-break"), {{QStringLiteral("id"), QStringLiteral("serial0")}});
}

QCoro::Task<QString> QemuVirtualMachine::monitorReport()
{
    if (!monitorWorks())
        co_return QStringLiteral("QEMU's monitor is not connected.");
    const QPointer<QemuVirtualMachine> self(this);
    QStringList lines;
    // Each question on its own: one QEMU cannot answer does not hide the others.
    const auto ask = [&](QString command, QJsonObject arguments) -> QCoro::Task<QJsonValue> {
        QString line = command;
        if (!arguments.isEmpty())
            line += QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
        QJsonValue answer;
        try {
            answer = co_await execute(command, arguments, 5s);
            line += QStringLiteral(": ") + describeAnswer(answer);
        } catch (const VirtualizationError &error) {
            line += QStringLiteral(" failed: ") + error.localizedDescription();
        }
        lines << line;
        co_return answer;
    };
    co_await ask(QStringLiteral("query-status"), {});
    if (!self || !monitorWorks())
        co_return lines.join(QLatin1Char('\n'));
    co_await ask(QStringLiteral("query-migrate"), {});
    // Whether each processor is halted, and where it is.
    for (const QString &info : {QStringLiteral("info cpus"), QStringLiteral("info registers")}) {
        if (!self || !monitorWorks())
            co_return lines.join(QLatin1Char('\n'));
        co_await ask(QStringLiteral("human-monitor-command"), {{QStringLiteral("command-line"), info}});
    }
    if (!self || !monitorWorks())
        co_return lines.join(QLatin1Char('\n'));
    const QJsonArray devices = (co_await ask(QStringLiteral("x-query-virtio"), {})).toArray();
    for (const QJsonValue &device : devices) {
        const QString path = device.toObject().value(QStringLiteral("path")).toString();
        if (!self || !monitorWorks())
            break;
        const QJsonObject status = (co_await ask(QStringLiteral("x-query-virtio-status"), {{QStringLiteral("path"), path}})).toObject();
        // QEMU answers for the queues of a device served elsewhere (a file-system server) by stopping them there: those are left alone.
        if (status.isEmpty() || status.value(QStringLiteral("vhost-started")).toBool())
            continue;
        // The queues a device has are those QEMU answers for: it refuses the first past the last.
        for (int queue = 0; self && monitorWorks(); ++queue) {
            const QJsonObject arguments{{QStringLiteral("path"), path}, {QStringLiteral("queue"), queue}};
            const QJsonValue answer = co_await ask(QStringLiteral("x-query-virtio-queue-status"), arguments);
            if (!answer.isObject())
                break;
        }
    }
    co_return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- launching

QCoro::Task<> QemuVirtualMachine::launch(bool incomingState, std::shared_ptr<SharedGuestMemory> sharedMemory, bool ignoresSharedMemory, int stateDescriptor)
{
    if (m_profile.qemuProgram.isEmpty())
        throw VirtualizationError(VirtualizationError::Code::notSupported, HostProfile::qemuMissingAdvice());
    if (m_profile.firmwareCodePath.isEmpty())
        throw VirtualizationError(VirtualizationError::Code::notSupported, HostProfile::firmwareMissingAdvice());
    const auto &sharing = m_configuration.directorySharingDevices;
    if (!sharing.isEmpty() && m_profile.virtiofsdProgram.isEmpty())
        throw VirtualizationError(VirtualizationError::Code::notSupported, HostProfile::virtiofsdMissingAdvice());
    if (!sharing.isEmpty() && m_profile.unshareProgram.isEmpty())
        throw VirtualizationError(VirtualizationError::Code::notSupported,
                                  QStringLiteral("Shared folders need unshare, which is missing. Install it with: ")
                                      + HostInstallAdvice::packageInstallCommand.toString() + QStringLiteral(" util-linux"));
    // GCC 12 miscompiles braced initialisation inside coroutines, so everything is prepared in plain functions first.
    const QPointer<QemuVirtualMachine> self(this);
    // The Logs folder, the runtime folder and the bundle's files QEMU inherits are made and opened on a worker. A start
    // stopped or given up meanwhile waits no longer; files made after that are removed.
    std::optional<std::shared_ptr<QemuRunFiles>> made = co_await m_startWaits->await(QemuRunFiles::make(runFilesRequest()), &QemuRunFiles::removeLater);
    if (!self)
        throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released while it started."));
    if (!made)
        throwLaunchEnded();
    std::shared_ptr<QemuRunFiles> files = std::move(*made);
    // A stop that came as the files were made, or while a helper started, finds no process of the next step yet.
    if (m_startStopped || m_launchGivenUp) {
        co_await QemuRunFiles::remove(std::move(files));
        requireLaunchGoesOn();
    }
    prepareRun(std::move(files), incomingState, std::move(sharedMemory), stateDescriptor);
    const quint64 generation = m_run->generation;
    for (qsizetype index = 0; index < m_run->daemonLaunches.size(); ++index) {
        VirtiofsDaemon &daemon = *m_run->fileSystemDaemons.emplace_back(std::make_unique<VirtiofsDaemon>());
        co_await daemon.start(m_run->daemonLaunches[index]);
        requireCurrent(self, generation);
        requireLaunchGoesOn();
        connect(&daemon.process(), &ChildProcess::exited, this, [this, generation, index] { handleDaemonExit(generation, index); },
                Qt::QueuedConnection);
    }

    co_await m_run->qemu.start(m_profile.qemuProgram, m_run->arguments, m_logDirectory + QStringLiteral("/qemu.log"));
    requireCurrent(self, generation);
    requireLaunchGoesOn();
    m_run->qemuUse.emplace(m_run->qemu.processId());

    co_await m_run->monitor->connectToMonitor(m_run->paths.monitorSocket, qemuPeer(m_run->qemu), monitorPatience());
    requireCurrent(self, generation);
    m_qemuVersion = m_run->monitor->qemuVersion();

    co_await execute(QStringLiteral("migrate-set-capabilities"), migrationCapabilitiesArguments(ignoresSharedMemory));
    co_await execute(QStringLiteral("migrate-set-parameters"), migrationParametersArguments());
}

QmpClient::Patience QemuVirtualMachine::monitorPatience() const
{
    // QEMU opens its monitor before it does anything slow: one that has not by the start's limit never will, whether
    // it waits or works. Once it has, the start's watch alone judges the silence: by QEMU's work since its last look,
    // not since the start began.
    QmpClient::Patience patience;
    patience.opening = std::max(m_launchWatch ? m_launchWatch->remaining() : launchLimit(), launchTick());
    patience.quiet = LaunchWatch::defaultLongest;
    patience.limit = LaunchWatch::defaultLongest;
    return patience;
}

void QemuVirtualMachine::beginLaunch(State state)
{
    setState(state);
    m_startStopped = false;
    m_launchGivenUp.reset();
    m_startWaits = std::make_unique<AbandonableWaits>();
    // The limit counts from the user's press: what was done before this (the bundle read on workers) is part of the wait.
    const std::chrono::milliseconds limit = std::max(launchLimit() - takeStartWait(), launchTick());
    m_launchWatch = std::make_unique<LaunchWatch>(limit, launchTick(), [this] { return launchMoves(); }, [this] { giveUpLaunch(); });
}

void QemuVirtualMachine::refuseLaunch(std::exception_ptr refusal)
{
    // Nothing ran: the machine is as it was before the start, even when a stop came meanwhile (which waits for this).
    m_launchWatch.reset();
    setState(State::stopped);
    std::rethrow_exception(refusal);
}

void QemuVirtualMachine::throwLaunchEnded() const
{
    requireLaunchGoesOn();
    throw stoppedWhileStarting();
}

void QemuVirtualMachine::requireLaunchGoesOn() const
{
    if (m_startStopped)
        throw stoppedWhileStarting();
    if (m_launchGivenUp)
        throw *m_launchGivenUp;
}

bool QemuVirtualMachine::launchMoves()
{
    // Asked at every look, so that QEMU's work is judged since the last one alone.
    const bool works = m_run && m_run->qemuUse && (m_run->qemuUse->advanced() || ProcessorUse::isRunnable(m_run->qemu.processId()));
    // Before QEMU runs, the files are made and each server starts, each step with a limit of its own well within this one.
    if (!m_run || !m_run->qemu.isRunning())
        return false;
    // The monitor's opening has a limit of its own: what is left of this one.
    if (m_run->monitor && !m_run->monitor->hasOpened() && !m_run->monitor->failure())
        return true;
    return works && judgeSilence() == Silence::unexplained;
}

void QemuVirtualMachine::giveUpLaunch()
{
    if (m_startStopped || !isStarting())
        return;
    m_launchGivenUp = launchStall();
    // A look at the disk or files still being made on a worker are waited for no longer.
    m_startWaits->abandon();
    if (!m_run)
        return;
    m_run->stopRequested = true;
    // Whatever the start waits for ends now: the monitor's greeting or an answer, a server's socket.
    if (m_run->monitor)
        m_run->monitor->close();
    QCoro::connect(killRunProcesses(), this, [] {});
}

QString QemuVirtualMachine::bundleFolder() const
{
    return m_logDirectory.section(QLatin1Char('/'), 0, -2);
}

VirtualizationError QemuVirtualMachine::launchStall() const
{
    constexpr QStringView whatToPress = u" Press Stop, then start the VM again.";
    const QString within
        = QStringLiteral("The VM did not finish starting within %1 seconds. ").arg(std::chrono::ceil<std::chrono::seconds>(m_answerLimit).count());
    if (!m_run)
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive,
                                   within + QStringLiteral("Its files were still being prepared.") + whatToPress.toString());
    if (!m_run->qemu.isRunning())
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive,
                                   within + QStringLiteral("The server of the VM's shared folders did not start, so it is ended.")
                                       + whatToPress.toString());
    switch (judgeSilence()) {
    case Silence::qemuStopped:
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive, within + qemuHung.toString());
    case Silence::serverStopped:
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive, within + sharesServerHung.toString());
    case Silence::unexplained:
        break;
    }
    QString sentence = within + QStringLiteral("QEMU did not answer, so it is ended.") + whatToPress.toString();
    if (!m_run->fileSystemDaemons.empty())
        sentence += sharesServerMayHang;
    return VirtualizationError(VirtualizationError::Code::machineUnresponsive, sentence);
}

QCoro::Task<> QemuVirtualMachine::endRun(std::unique_ptr<Run> run)
{
    if (!run)
        co_return;
    std::shared_ptr<QemuRunFiles> files = std::exchange(run->held.files, nullptr);
    // QEMU and its servers end first; their folder and the console's log are then put away on a worker.
    run.reset();
    co_await QemuRunFiles::remove(std::move(files));
}

QemuRunFiles::Request QemuVirtualMachine::runFilesRequest() const
{
    QemuRunFiles::Request request;
    request.runtimeBase = m_profile.runtimeDirectory;
    request.logDirectory = m_logDirectory;
    request.variableStore = std::get<EFIBootLoader>(m_configuration.bootLoader).variableStore->url();
    for (const StorageDeviceConfiguration &device : m_configuration.storageDevices)
        request.storage.append({device.attachment.url, device.attachment.readOnly});
    if (!m_configuration.serialPorts.isEmpty())
        request.consoleLog = m_configuration.serialPorts.constFirst().outputFileURL;
    request.shareCount = m_configuration.directorySharingDevices.size();
    return request;
}

void QemuVirtualMachine::prepareRun(std::shared_ptr<QemuRunFiles> files, bool incomingState, std::shared_ptr<SharedGuestMemory> sharedMemory,
                                    int stateDescriptor)
{
    const quint64 generation = ++m_lastGeneration;
    m_run = std::make_unique<Run>(generation, std::move(files));
    m_lastSilence = Silence::unexplained;
    connect(&m_run->qemu, &ChildProcess::exited, this, [this, generation] { handleExit(generation); }, Qt::QueuedConnection);

    const QemuRuntimeDirectory &directory = m_run->directory();
    const QemuRunFiles &runFiles = *m_run->held.files;
    m_run->paths = {directory.monitorSocketPath(), directory.displaySocketPath(), directory.serialSocketPath(), directory.pidFilePath(), {}, {}, {}, {}, {}};
    // Opened again for every run: whatever stands at their names now is checked, and QEMU gets the very files checked.
    if (stateDescriptor >= 0)
        m_run->qemu.inheritDescriptor(stateDescriptor);
    m_run->paths.variableStore = passFile(runFiles.variableStore());
    for (const InheritedFile *device : runFiles.storage())
        m_run->paths.storage << passFile(*device);
    if (sharesMemory()) {
        m_run->sharedMemory = sharedMemory ? std::move(sharedMemory) : std::make_shared<SharedGuestMemory>(m_configuration.memorySize);
        m_run->paths.guestMemory = m_run->sharedMemory->pathInChild();
        m_run->qemu.inheritDescriptor(m_run->sharedMemory->descriptor());
    }
    if (!m_configuration.serialPorts.isEmpty())
        m_run->paths.serialLog = runFiles.consoleLogPipe();
    const auto &sharing = m_configuration.directorySharingDevices;
    for (qsizetype index = 0; index < sharing.size(); ++index) {
        const QString socket = directory.fileSystemSocketPath(index);
        const QString root = directory.fileSystemRootPath(index);
        m_run->paths.fileSystemSockets << socket;
        m_run->daemonLaunches << VirtiofsDaemon::Launch{m_profile.unshareProgram,
                                                        m_profile.virtiofsdProgram,
                                                        directory.path(),
                                                        socket,
                                                        root,
                                                        sharing[index].share,
                                                        m_logDirectory + QStringLiteral("/virtiofsd.log"),
                                                        sharing[index].treeFolder};
    }
    m_run->arguments = QemuCommandLine::arguments({m_configuration, m_profile, m_machineIdentifier, m_macAddresses, m_run->paths, incomingState});
    m_run->monitor = std::make_unique<QmpClient>(QmpClient::Handlers{
        [this, generation](const QmpClient::Event &event) { handleEvent(generation, event.name, event.data); },
        [this, generation](const QString &reason) { handleMonitorLoss(generation, reason); },
    });
}

QString QemuVirtualMachine::passFile(const InheritedFile &file)
{
    m_run->qemu.inheritDescriptor(file.descriptor());
    return file.pathInChild();
}

QCoro::Task<QJsonValue> QemuVirtualMachine::execute(QString command, QJsonObject arguments, std::optional<std::chrono::milliseconds> timeout)
{
    const QPointer<QemuVirtualMachine> self(this);
    if (!m_run || !m_run->monitor)
        throw VirtualizationError(VirtualizationError::Code::invalidState, QStringLiteral("QEMU is not running."));
    const quint64 generation = m_run->generation;
    QJsonValue result;
    std::optional<QString> unanswered;
    try {
        result = co_await m_run->monitor->execute(command, arguments, timeout.value_or(m_answerLimit - endingLimit()));
    } catch (const QmpClient::Error &error) {
        if (!error.unanswered())
            throw VirtualizationError(VirtualizationError::Code::internalError,
                                      QStringLiteral("QEMU could not run %1: %2").arg(command, error.description()));
        unanswered = error.description();
    }
    if (unanswered) {
        // The monitor is given up on, so QEMU is ended. A stop in progress ends it itself, and a second command that
        // went unanswered leaves it to the first.
        if (!self || !isCurrent(generation) || m_run->stopRequested || m_run->endingAfterSilence)
            throw unansweredCommand(command, *unanswered, Silence::unexplained, false);
        // QEMU waits for each shared folder's server while it stops, starts or saves the machine, and one that stopped
        // holds QEMU with it; QEMU itself may have stopped too. Which one did is told before either is ended. The user
        // is told what that means; QEMU's own words go to the report of its end.
        const bool serversRun = fileSystemDaemonsRun();
        const Silence silence = judgeSilence();
        m_lastSilence = silence;
        const VirtualizationError failure = unansweredCommand(command, *unanswered, silence, serversRun);
        QString report = *unanswered;
        if (silence == Silence::qemuStopped)
            report += QStringLiteral(" QEMU's process had been stopped.");
        else if (silence == Silence::serverStopped)
            report += QStringLiteral(" QEMU waits for the server of the VM's shared folders, whose process had been stopped.");
        else if (serversRun)
            report += QStringLiteral(" QEMU waits for the server of the VM's shared folders, which may have stopped answering.");
        m_run->unansweredMonitor = report;
        // The failure is told once QEMU and its servers have gone, and the machine no longer shows as running.
        co_await endAfterSilence(generation);
        throw failure;
    }
    requireCurrent(self, generation);
    co_return result;
}

QemuVirtualMachine::Silence QemuVirtualMachine::judgeSilence() const
{
    if (StoppedProcess::isStopped(m_run->qemu.processId()))
        return Silence::qemuStopped;
    for (const std::unique_ptr<VirtiofsDaemon> &daemon : m_run->fileSystemDaemons) {
        // The server that serves the share is the sandboxed child of the process started, in its group.
        if (StoppedProcess::inGroup(daemon->process().processId()))
            return Silence::serverStopped;
    }
    return Silence::unexplained;
}

VirtualizationError QemuVirtualMachine::unansweredCommand(const QString &command, const QString &detail, Silence silence, bool serversRun)
{
    switch (silence) {
    case Silence::qemuStopped:
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive, qemuHung.toString());
    case Silence::serverStopped:
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive, sharesServerHung.toString());
    case Silence::unexplained:
        break;
    }
    QString sentence = QStringLiteral("QEMU could not run %1: %2 QEMU is ended; start the VM again.").arg(command, detail);
    if (serversRun)
        sentence += sharesServerMayHang;
    return VirtualizationError(VirtualizationError::Code::machineUnresponsive, sentence);
}

QCoro::Task<> QemuVirtualMachine::endAfterSilence(quint64 generation)
{
    const QPointer<QemuVirtualMachine> self(this);
    m_run->endingAfterSilence = true;
    const QDeadlineTimer deadline(endingLimit());
    const auto left = [](const QDeadlineTimer &timer) { return std::chrono::milliseconds(std::max<qint64>(timer.remainingTime(), 0)); };
    // A stopped QEMU keeps SIGTERM for later; SIGKILL reaches it.
    co_await m_run->qemu.killGroup(left(deadline));
    // Each server ends by itself once QEMU is gone, closing the shared folders first, as a stop lets it; one that was
    // stopped never will. None is waited for past half of the time left, and then each is killed with its group.
    const QDeadlineTimer ownEnd(left(deadline) / 2);
    for (size_t index = 0;; ++index) {
        if (!self || !isCurrent(generation))
            co_return;
        if (index >= m_run->fileSystemDaemons.size())
            break;
        ChildProcess &server = m_run->fileSystemDaemons[index]->process();
        if (!StoppedProcess::inGroup(server.processId()))
            co_await server.waitForExit(left(ownEnd));
        if (!self || !isCurrent(generation))
            co_return;
        co_await m_run->fileSystemDaemons[index]->process().killGroup(left(deadline));
    }
    // A machine that is starting or restoring hears of it from the operation in progress, as does a stop of one.
    if (isStarting() || m_run->stopRequested)
        co_return;
    reportUnexpectedEnd();
}

QCoro::Task<> QemuVirtualMachine::changeRunState(QString command, State during, State after, State before)
{
    const QPointer<QemuVirtualMachine> self(this);
    const quint64 generation = m_run->generation;
    setState(during);
    std::exception_ptr failure;
    try {
        co_await execute(command);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(failureOrRelease(failure, QStringLiteral("The virtual machine was released.")));
    if (failure) {
        // A refused command leaves the machine as it was; a lost QEMU is reported as a stop with error.
        if (isCurrent(generation) && monitorWorks())
            setState(before);
        std::rethrow_exception(failure);
    }
    setState(after);
}

QCoro::Task<> QemuVirtualMachine::writeMachineState(QString url, SaveStart start)
{
    const QPointer<QemuVirtualMachine> self(this);
    const quint64 generation = m_run->generation;

    // QEMU refuses to migrate a machine again before it has run since the last
    // migration; letting it run for an instant makes the new state the one saved.
    const QJsonObject status = (co_await execute(QStringLiteral("query-status"))).toObject();
    if (status.value(QStringLiteral("status")).toString() == QLatin1String("postmigrate")) {
        co_await execute(QStringLiteral("cont"));
        co_await execute(QStringLiteral("stop"));
    }

    const auto [temporary, temporaryFailure] = co_await WorkerPool::runFor(bundleFolder(), &makeTemporarySiblingOf, url);
    if (temporaryFailure)
        std::rethrow_exception(temporaryFailure);
    auto removeTemporary = qScopeGuard([&temporary] { QFile::remove(temporary); });
    QString migrationStatus;
    SignalWaiter migration;
    migration.watch(m_run->monitor.get(), &QmpClient::eventReceived, migrationEnded, [&migrationStatus](const QmpClient::Event &event) {
        if (event.name != QLatin1String("MIGRATION"))
            return false;
        migrationStatus = event.data.value(QStringLiteral("status")).toString();
        return isFinalMigrationStatus(migrationStatus);
    });
    migration.watch(&m_run->qemu, &ChildProcess::exited, qemuEnded);
    migration.watchDestruction(&m_run->qemu, qemuEnded);

    // A paused guest cannot tell which of its pages are free, and the save reads every page it is not told
    // about. A guest whose balloon driver names free pages therefore runs for the first moments of its save,
    // as it would during a live migration, and is paused again before the save ends: QEMU stops it itself if
    // the save is done first. The pages it named are neither read nor written, and once it runs again it hands
    // them back to the host. Firmware, a guest without the driver, or one its user paused, stays paused.
    // Shared memory is not read by QEMU at all: it writes the devices' state alone and the memory is copied
    // after, holes left out, so such a guest stays paused.
    // A request the guest had just put on a shared folder's queue may still wait there untaken: the state keeps it, and
    // the restored machine's server takes it once the machine runs (virtiofsd keeps the guest's notice of it from 1.14 on).
    const std::shared_ptr<const SharedGuestMemory> sharedMemory = m_run->sharedMemory;
    if (sharedMemory)
        co_await execute(QStringLiteral("migrate-set-capabilities"), migrationCapabilitiesArguments(true));
    bool guestHintsFreePages = false;
    if (start == SaveStart::mayRunBriefly && !sharedMemory && !m_configuration.memoryBalloonDevices.isEmpty()) {
        const QJsonObject arguments{{QStringLiteral("path"), QemuCommandLine::memoryBalloonPath()}};
        try {
            guestHintsFreePages = takesFreePageHints((co_await execute(QStringLiteral("x-query-virtio-status"), arguments)).toObject());
        } catch (const VirtualizationError &) {
            // A QEMU that cannot say saves the paused guest as it is.
        }
        requireCurrent(self, generation);
    }
    std::exception_ptr failure;
    try {
        if (guestHintsFreePages)
            co_await execute(QStringLiteral("cont"));
        co_await execute(QStringLiteral("migrate"), fileChannelArguments(temporary));
        std::optional<int> outcome;
        if (guestHintsFreePages) {
            outcome = co_await migration.wait(std::chrono::milliseconds(freePageHintPeriod));
            requireCurrent(self, generation);
            if (!outcome)
                co_await execute(QStringLiteral("stop"));
        }
        // A save is judged by its progress, not by a time its size would take: QEMU that waits for a hung shared
        // folders' server writes nothing more, and may answer nothing more either, whatever the memory's size. Its
        // status and the cancel's answer are each waited for a tenth of the answer limit, so all of it fits there.
        if (!outcome)
            outcome = co_await awaitMigrationProgress(migration, m_saveStallLimit);
        requireCurrent(self, generation);
        if (!outcome) {
            co_await execute(QStringLiteral("migrate_cancel"), QJsonObject(), saveCommandLimit());
            throw stalledSave(false);
        }
        if (outcome != migrationEnded || migrationStatus != QLatin1String("completed")) {
            QString detail = QStringLiteral("QEMU stopped.");
            if (outcome == migrationEnded) {
                const QJsonObject info = (co_await execute(QStringLiteral("query-migrate"))).toObject();
                detail = info.value(QStringLiteral("error-desc")).toString(QStringLiteral("The migration was %1.").arg(migrationStatus));
            }
            throw VirtualizationError(VirtualizationError::Code::internalError, detail);
        }
        // The machine stays paused while its memory is copied, so the memory matches the devices' state.
        if (sharedMemory) {
            if (const std::exception_ptr copyFailure
                = co_await WorkerPool::runFor(bundleFolder(), &appendMemoryImage, temporary, sharedMemory))
                std::rethrow_exception(copyFailure);
            requireCurrent(self, generation);
        }
        if (const std::exception_ptr syncFailure = co_await WorkerPool::runFor(bundleFolder(), &syncStateFile, temporary))
            std::rethrow_exception(syncFailure);
        requireCurrent(self, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // QEMU lets a guest that ran when the save began run on after a failed save; the machine is paused.
        if (guestHintsFreePages && self && isCurrent(generation) && monitorWorks()) {
            try {
                co_await execute(QStringLiteral("stop"));
            } catch (const VirtualizationError &) {
                // The failure of the save is the news.
            }
        }
        std::rethrow_exception(failure);
    }
    if (const std::exception_ptr renameFailure = co_await WorkerPool::runFor(bundleFolder(), &renameStateFile, temporary, url))
        std::rethrow_exception(renameFailure);
    removeTemporary.dismiss();
}

QCoro::Task<std::optional<int>> QemuVirtualMachine::awaitMigrationProgress(SignalWaiter &migration, std::chrono::milliseconds stallLimit)
{
    const QPointer<QemuVirtualMachine> self(this);
    const quint64 generation = m_run->generation;
    const std::chrono::milliseconds interval = std::min<std::chrono::milliseconds>(stallLimit / 4, 1s);
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QJsonObject lastProgress;
    for (;;) {
        if (const std::optional<int> outcome = co_await migration.wait(interval))
            co_return outcome;
        requireCurrent(self, generation);
        if (std::chrono::milliseconds(sinceProgress.elapsed()) >= stallLimit)
            co_return std::nullopt;
        const QJsonObject status = (co_await execute(QStringLiteral("query-migrate"), QJsonObject(), saveCommandLimit())).toObject();
        requireCurrent(self, generation);
        const QJsonObject ram = status.value(QStringLiteral("ram")).toObject();
        const QJsonObject progress{{QStringLiteral("status"), status.value(QStringLiteral("status"))},
                                   {QStringLiteral("transferred"), ram.value(QStringLiteral("transferred"))},
                                   {QStringLiteral("remaining"), ram.value(QStringLiteral("remaining"))}};
        if (progress != lastProgress) {
            lastProgress = progress;
            sinceProgress.restart();
        }
    }
}

VirtualizationError QemuVirtualMachine::stalledSave(bool qemuEnded) const
{
    if (qemuEnded && m_lastSilence == Silence::serverStopped)
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive, sharesServerHung.toString());
    if (qemuEnded) {
        QString sentence = QStringLiteral("QEMU stopped answering while it saved the state, and was ended. Press Stop, then start the VM again.");
        if (m_lastSilence == Silence::unexplained && sharesMemory())
            sentence += sharesServerMayHang;
        return VirtualizationError(VirtualizationError::Code::machineUnresponsive, sentence);
    }
    QString sentence = QStringLiteral("QEMU stopped making progress writing the state, so the save was given up.");
    if (sharesMemory())
        sentence += sharesServerMayHang;
    return VirtualizationError(VirtualizationError::Code::saveFailed, sentence);
}

QCoro::Task<> QemuVirtualMachine::readMachineState(QString url)
{
    const QPointer<QemuVirtualMachine> self(this);
    // A state with an image of the memory is restored by filling fresh memory from it before QEMU reads the rest;
    // one without carries the memory in QEMU's stream, as states of machines without shares do (and those saved
    // before shared memory was left out of the stream).
    // The state is opened once, here, without following a link: this process reads the memory image from it and
    // QEMU the rest, both through the descriptor's name, which leads to this very file in either process.
    // Opened, and its head read, on a worker.
    const std::optional<OpenedState> openedOrNot = co_await m_startWaits->await(WorkerPool::runFor(bundleFolder(), &openState, url));
    if (!self)
        throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released while its state was restored."));
    if (!openedOrNot)
        throwLaunchEnded();
    const OpenedState &opened = *openedOrNot;
    if (opened.failure)
        std::rethrow_exception(opened.failure);
    const std::shared_ptr<const InheritedFile> stateFile = opened.file;
    const QString state = stateFile->pathInChild();
    const std::optional<SavedMemoryImage::Location> image = opened.image;
    std::shared_ptr<SharedGuestMemory> sharedMemory;
    if (image && !sharesMemory())
        throw VirtualizationError(VirtualizationError::Code::restoreFailed,
                                  QStringLiteral("The state was saved while the virtual machine shared folders with its guest, and it has none now."));
    if (image && quint64(image->length) != m_configuration.memorySize)
        throw VirtualizationError(VirtualizationError::Code::restoreFailed,
                                  QStringLiteral("The state was saved with %1 MiB of memory, and the virtual machine has %2 MiB now.")
                                      .arg(image->length >> 20)
                                      .arg(m_configuration.memorySize >> 20));
    // The memory is filled while the servers and QEMU start: QEMU waiting for a state does not touch the guest's
    // memory until it reads the state, and that waits for the copy.
    QFuture<std::exception_ptr> loading;
    if (image) {
        sharedMemory = std::make_shared<SharedGuestMemory>(m_configuration.memorySize);
        loading = WorkerPool::runFor(bundleFolder(), &loadMemoryImage, state, *image, sharedMemory);
    }
    quint64 generation = 0;
    std::exception_ptr launchFailure;
    try {
        co_await launch(true, std::move(sharedMemory), image.has_value(), stateFile->descriptor());
        generation = m_run->generation;
    } catch (...) {
        launchFailure = std::current_exception();
    }
    // QEMU waits for the state now: reading it is watched by the migration's own limit.
    if (self)
        m_launchWatch.reset();
    const std::exception_ptr copyFailure = image ? co_await loading : nullptr;
    if (launchFailure)
        std::rethrow_exception(launchFailure);
    if (copyFailure)
        std::rethrow_exception(copyFailure);
    requireCurrent(self, generation);

    QString migrationStatus;
    SignalWaiter migration;
    migration.watch(m_run->monitor.get(), &QmpClient::eventReceived, migrationEnded, [&migrationStatus](const QmpClient::Event &event) {
        if (event.name != QLatin1String("MIGRATION"))
            return false;
        migrationStatus = event.data.value(QStringLiteral("status")).toString();
        return isFinalMigrationStatus(migrationStatus);
    });
    migration.watch(&m_run->qemu, &ChildProcess::exited, qemuEnded);
    migration.watchDestruction(&m_run->qemu, qemuEnded);

    co_await execute(QStringLiteral("migrate-incoming"), fileChannelArguments(state));
    const auto outcome = co_await migration.wait(migrationTimeout());
    requireCurrent(self, generation);
    if (outcome != migrationEnded || migrationStatus != QLatin1String("completed")) {
        // QEMU ends by itself when it cannot load a state; what it logged says why.
        co_await m_run->qemu.waitForExit(gracePeriod);
        requireCurrent(self, generation);
        const QString tail = m_run->qemu.logTail();
        // Only QEMU's own verdict on the stream condemns the state; one made for another machine, a QEMU that crashed
        // or a host that failed it does not.
        auto code = VirtualizationError::Code::restoreFailed;
        switch (QemuLoadFailure::verdict(tail)) {
        case QemuLoadFailure::Verdict::none:
        case QemuLoadFailure::Verdict::hostFailed:
            break;
        case QemuLoadFailure::Verdict::stateDamaged:
            code = VirtualizationError::Code::savedStateRejected;
            break;
        case QemuLoadFailure::Verdict::otherMachine:
            // QEMU's reason alone: the user reads it as the cause of a state kept for the machine it was made for.
            throw VirtualizationError(VirtualizationError::Code::savedStateMismatch, QemuLoadFailure::reason(tail));
        case QemuLoadFailure::Verdict::unexplained:
            throw VirtualizationError(VirtualizationError::Code::savedStateUnexplained, QemuLoadFailure::reason(tail));
        case QemuLoadFailure::Verdict::sharedFilesRefused:
            code = VirtualizationError::Code::sharedFilesRefused;
            break;
        }
        throw VirtualizationError(code, QStringLiteral("QEMU could not read the saved state") + (tail.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + tail));
    }
}

QCoro::Task<QList<QemuVirtualMachine::FileSystemQueue>> QemuVirtualMachine::fileSystemQueues()
{
    QList<FileSystemQueue> queues;
    const QJsonArray devices = (co_await execute(QStringLiteral("x-query-virtio"))).toArray();
    for (const QJsonValue &device : devices) {
        if (device.toObject().value(QStringLiteral("name")).toString() != QLatin1String("virtio-user-fs"))
            continue;
        const QString path = device.toObject().value(QStringLiteral("path")).toString();
        const QJsonObject status = (co_await execute(QStringLiteral("x-query-virtio-status"), {{QStringLiteral("path"), path}})).toObject();
        // QEMU answers for the queues of a running server by stopping them there: only a paused machine's are asked for.
        if (status.value(QStringLiteral("vhost-started")).toBool(true))
            co_return QList<FileSystemQueue>();
        const int count = status.value(QStringLiteral("num-vqs")).toInt();
        for (int index = 0; index < count; ++index) {
            const QJsonObject queue = (co_await execute(QStringLiteral("x-query-virtio-queue-status"),
                                                        {{QStringLiteral("path"), path}, {QStringLiteral("queue"), index}}))
                                          .toObject();
            const quint64 available = quint64(queue.value(QStringLiteral("vring-avail")).toInteger());
            if (available != 0)
                queues << FileSystemQueue{available, quint64(queue.value(QStringLiteral("vring-used")).toInteger()),
                                          quint16(queue.value(QStringLiteral("last-avail-idx")).toInt())};
        }
    }
    co_return queues;
}

QCoro::Task<int> QemuVirtualMachine::untakenFileSystemRequests()
{
    const QPointer<QemuVirtualMachine> self(this);
    if (!m_run || !m_run->sharedMemory || state() != State::paused)
        co_return 0;
    const quint64 generation = m_run->generation;
    const QList<FileSystemQueue> queues = co_await fileSystemQueues();
    requireCurrent(self, generation);
    int untaken = 0;
    for (const FileSystemQueue &queue : queues) {
        if (const std::optional<quint16> available = guestIndexAt(*m_run->sharedMemory, queue.availableRing + 2))
            untaken += quint16(*available - queue.nextTaken);
    }
    co_return untaken;
}

// ---------------------------------------------------------------- helpers

QStringList QemuVirtualMachine::daemonPrograms() const
{
    QStringList programs;
    for (const VirtiofsDaemon::Launch &launch : m_run->daemonLaunches) {
        if (!programs.contains(launch.virtiofsdProgram))
            programs << launch.virtiofsdProgram;
    }
    return programs;
}

bool QemuVirtualMachine::isCurrent(quint64 generation) const
{
    return m_run && m_run->generation == generation;
}

bool QemuVirtualMachine::fileSystemDaemonsRun() const
{
    return m_run && !m_run->fileSystemDaemons.empty()
           && std::all_of(m_run->fileSystemDaemons.begin(), m_run->fileSystemDaemons.end(),
                          [](const std::unique_ptr<VirtiofsDaemon> &daemon) { return !daemon->process().hasEnded(); });
}

bool QemuVirtualMachine::monitorWorks() const
{
    return m_run && m_run->monitor && m_run->monitor->isConnected();
}

void QemuVirtualMachine::requireCurrent(const QPointer<QemuVirtualMachine> &self, quint64 generation)
{
    if (!self)
        throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released."));
    if (!self->isCurrent(generation))
        throw VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("QEMU stopped."));
}

QCoro::Task<VirtualizationError> QemuVirtualMachine::explainLaunchFailure(std::exception_ptr failure, VirtualizationError::Code code)
{
    // A QEMU that gives up while starting often closes its monitor before it
    // has exited; its last words explain more than the lost connection does.
    const QPointer<QemuVirtualMachine> self(this);
    // A QEMU that never answered is not giving up: it is ended without being waited for.
    bool unanswered = false;
    try {
        std::rethrow_exception(failure);
    } catch (const QmpClient::Error &error) {
        unanswered = error.unanswered();
    } catch (...) {
        // Any other failure may be QEMU giving up.
    }
    if (m_run && m_run->qemu.isRunning() && !monitorWorks() && !unanswered)
        co_await m_run->qemu.waitForExit(launchFailureGrace);
    if (!self)
        co_return VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released."));
    const VirtualizationError error = describeFailure(failure, code);
    // Whatever ended the launch, the VM is shown failed, with Stop alone on offer, although its QEMU is gone: the
    // sentence says what to press.
    constexpr QStringView whatToPress = u"Press Stop, then start the VM again.";
    QString sentence = error.localizedDescription();
    if (error.code() != code || sentence.endsWith(whatToPress))
        co_return error;
    if (!sentence.endsWith(QLatin1Char('.')))
        sentence += QLatin1Char('.');
    co_return VirtualizationError(code, sentence + QLatin1Char(' ') + whatToPress.toString());
}

VirtualizationError QemuVirtualMachine::describeFailure(std::exception_ptr failure, VirtualizationError::Code code) const
{
    QString detail;
    try {
        std::rethrow_exception(failure);
    } catch (const VirtualizationError &error) {
        if (error.code() != VirtualizationError::Code::internalError)
            return error;
        detail = error.localizedDescription();
    } catch (const QmpClient::Error &error) {
        detail = error.description();
    } catch (const PlatformError &error) {
        detail = error.description();
    } catch (const std::exception &error) {
        detail = QString::fromUtf8(error.what());
    }
    // When QEMU itself gave up, its last words say more than the broken connection does.
    if (m_run && !m_run->qemu.isRunning()) {
        const QString tail = m_run->qemu.logTail();
        if (!tail.isEmpty())
            detail = tail;
        if (const std::optional<QString> advice = HostProfile::missingFileAdvice(tail))
            detail = *advice + QLatin1Char('\n') + tail;
    }
    return VirtualizationError(code, detail);
}

std::chrono::milliseconds QemuVirtualMachine::migrationTimeout() const
{
    const auto forMemory = std::chrono::seconds(m_configuration.memorySize / slowestMigrationBytesPerSecond);
    return std::max<std::chrono::milliseconds>(shortestMigrationTimeout, forMemory);
}

// ---------------------------------------------------------------- QEMU's own news

void QemuVirtualMachine::handleEvent(quint64 generation, const QString &event, const QJsonObject &data)
{
    if (!isCurrent(generation))
        return;
    if (event == QLatin1String("SHUTDOWN") && data.value(QStringLiteral("guest")).toBool())
        m_run->guestRequestedShutdown = true;
}

void QemuVirtualMachine::handleMonitorLoss(quint64 generation, const QString &reason)
{
    if (!isCurrent(generation) || m_run->stopRequested)
        return;
    m_run->monitorLoss = reason;
    // Without its monitor QEMU can no longer be driven; unless it ends by itself, or the command it left unanswered
    // ends it, it is ended.
    QTimer::singleShot(gracePeriod, this, [this, generation] {
        if (isCurrent(generation) && !m_run->stopRequested && !m_run->endingAfterSilence)
            m_run->qemu.kill();
    });
}

void QemuVirtualMachine::handleDaemonExit(quint64 generation, qsizetype deviceIndex)
{
    if (!isCurrent(generation) || m_run->stopRequested || m_run->endingAfterSilence)
        return;
    // While starting or restoring, the operation in progress reports the failure.
    if (state() == State::starting || state() == State::restoring)
        return;
    // A QEMU that ended takes its servers with it, maybe before its own end is reported: that end is the news.
    if (m_run->qemu.hasEnded())
        return;
    const ChildProcess &server = m_run->fileSystemDaemons[size_t(deviceIndex)]->process();
    QString description = QStringLiteral("The server of the shared folder \"%1\" ended (%2)")
                              .arg(m_configuration.directorySharingDevices[deviceIndex].tag, server.exitDescription());
    // The servers share one log, which also holds what they noted along the way. What this one said as it ended stays
    // there, in its own words; the window points to it.
    const QString lastWords = VirtiofsDaemon::lastWords(server.logTail());
    description += lastWords.isEmpty() ? QStringLiteral(".") : QStringLiteral(". ") + VirtiofsDaemon::reportInLog.toString();
    if (!m_run->sharingStop)
        m_run->sharingStop = description;
    Q_EMIT directorySharingDeviceStopped(deviceIndex, VirtualizationError(VirtualizationError::Code::internalError, description));
}

void QemuVirtualMachine::handleExit(quint64 generation)
{
    if (!isCurrent(generation) || m_run->stopRequested || m_run->endingAfterSilence)
        return;
    // While starting or restoring, the operation in progress reports the failure.
    if (state() == State::starting || state() == State::restoring)
        return;
    if (m_run->guestRequestedShutdown) {
        m_run.reset();
        setState(State::stopped);
        Q_EMIT guestDidStop();
        return;
    }
    reportUnexpectedEnd();
}

void QemuVirtualMachine::reportUnexpectedEnd()
{
    QString description = QStringLiteral("QEMU stopped unexpectedly (%1)").arg(m_run->qemu.exitDescription());
    const QString tail = m_run->qemu.logTail();
    if (m_run->unansweredMonitor)
        description = QStringLiteral("QEMU stopped answering and was ended: ") + *m_run->unansweredMonitor;
    else if (!tail.isEmpty())
        description += QStringLiteral(": ") + tail;
    else if (m_run->monitorLoss)
        description += QStringLiteral(": ") + *m_run->monitorLoss;
    else
        description += QLatin1Char('.');
    m_run.reset();
    setState(State::error);
    Q_EMIT didStopWithError(VirtualizationError(VirtualizationError::Code::internalError, description));
}
