// SPDX-License-Identifier: MIT
#include "VirtualMachineCoordinator.h"

#include "../platform/virtualization/ProcessLiveness.h"
#include "CoordinatorIntegrationFixture.h"
#include "DiskImageService.h"
#include "FileMeasurements.h"
#include "HostNetworkService.h"
#include "HostProfile.h"
#include "MachineIdentityService.h"
#include "QemuVirtualMachine.h"
#include "QemuVirtualMachineFactory.h"
#include "RuntimeIntegrationHelpers.h"
#include "TaskOutcome.h"
#include "SparseCopy.h"
#include "StoppedProcess.h"
#include "TaskWaiter.h"
#include "VirtualMachineError.h"
#include "VirtualizationError.h"
#include "VirtualMachineSessionTable.h"
#include "VMCloneService.h"
#include "VMConfigurationBuilder.h"
#include "VMGuestAutomationService.h"
#include "VMLinuxGuestToolsService.h"
#include "VMLinuxService.h"
#include "VMRuntimeService.h"
#include "VMSaveRestoreService.h"
#include "VMSharedFolderService.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

using namespace std::chrono_literals;

/*
 * Boots the small Linux guest that the set-up builds (scripts/dev.sh
 * linux-test-guest) as a Linux bundle through the coordinator, the way the
 * application runs it: the automation folder shared through virtiofsd, the
 * machine saved, stopped and restored from its state file. The guest mounts
 * the share and appends the line number to four files in
 * Automation/LinuxTestGuest once a second, through descriptors it opened at
 * boot; a write that fails is listed in errors.txt there.
 */
namespace {

constexpr quint64 mebibyte = quint64(1) << 20;
constexpr quint64 gibibyte = quint64(1) << 30;
/// Booting under emulation takes some 20 s on an idle machine; a loaded one takes longer.
constexpr auto bootTimeout = 240s;
constexpr auto guestTimeout = 180s;

using RuntimeIntegration::describe;
using RuntimeIntegration::keep;

/// A whole number from the environment variable `name`, or `fallback` when it is unset or no number.
int numberFromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int number = qEnvironmentVariableIntValue(name, &ok);
    return ok && number > 0 ? number : fallback;
}

QString testGuestImage()
{
    const QByteArray chosen = qgetenv("ZOVOZU_LINUX_TEST_GUEST");
    return chosen.isEmpty() ? QStringLiteral(ZOVOZU_LINUX_TEST_GUEST_IMAGE) : QFile::decodeName(chosen);
}

/// The numbers a counter file holds, one a line; -1 for a line that is no number.
QList<int> numbersIn(const QString &text)
{
    QList<int> numbers;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int number = line.toInt(&ok);
        numbers << (ok ? number : -1);
    }
    return numbers;
}

/// 1, 2, … n without a gap or a repeat.
bool countsFromOne(const QList<int> &numbers)
{
    for (qsizetype index = 0; index < numbers.size(); ++index) {
        if (numbers[index] != int(index) + 1)
            return false;
    }
    return true;
}

/**
 * A file system with no room left at `folder`, as on a full disk: a tiny
 * tmpfs mounted over it, its last inode and block taken by a filler file;
 * unmounted again when this goes. Mounting needs root (isFull() says).
 */
class FullFileSystem
{
public:
    explicit FullFileSystem(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,nr_inodes=2,mode=0700") == 0;
        QFile filler(folder + QStringLiteral("/filler"));
        if (!m_mounted || !filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    ~FullFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    bool isFull() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

/**
 * QEMU's machines with three seams: a machine made without its memory balloon
 * (as an update of QEMU or of this application that changes the machine
 * would make it), a QEMU that cannot be asked what it offers (as the
 * application before machines were recorded never asked), and the grace a
 * stop gives QEMU and its servers to end by themselves.
 */
class MachineSeams final : public VirtualMachineFactory
{
public:
    explicit MachineSeams(const HostProfile &profile)
        : m_qemu(profile)
    {
    }

    bool isSupported() const override { return m_qemu.isSupported(); }
    std::unique_ptr<VirtualMachine> makeVirtualMachine(const VirtualMachineConfiguration &configuration, const QString &logDirectory) override
    {
        VirtualMachineConfiguration made = configuration;
        if (leaveOutBalloon)
            made.memoryBalloonDevices.clear();
        std::unique_ptr<VirtualMachine> machine = m_qemu.makeVirtualMachine(made, logDirectory);
        if (auto *qemu = qobject_cast<QemuVirtualMachine *>(machine.get()))
            qemu->setStopGrace(stopGrace);
        return machine;
    }
    QemuMachineCatalog machineCatalog() const override
    {
        if (unanswered)
            throw VirtualizationError(VirtualizationError::Code::notSupported, QStringLiteral("QEMU is not asked."));
        return m_qemu.machineCatalog();
    }
    QemuMachineCatalog::Unanswered unansweredMachineCatalog() const override { return m_qemu.unansweredMachineCatalog(); }

    std::atomic<bool> leaveOutBalloon = false;
    std::atomic<bool> unanswered = false;
    std::atomic<std::chrono::milliseconds> stopGrace = QemuVirtualMachine::defaultStopGrace;

private:
    QemuVirtualMachineFactory m_qemu;
};

class LinuxGuestSaveRestoreTest : public CoordinatorIntegrationTest
{
protected:
    std::unique_ptr<VirtualMachineFactory> makeMachines(const HostProfile &profile) override
    {
        auto seams = std::make_unique<MachineSeams>(profile);
        m_seams = seams.get();
        return seams;
    }

    /// What QEMU runs the session's machine with, from its process's command line.
    QString qemuArgument(const QString &option) const
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(m_session->virtualMachine().processId()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> arguments = file.readAll().split('\0');
        const qsizetype index = arguments.indexOf(option.toUtf8());
        return index >= 0 && index + 1 < arguments.size() ? QString::fromUtf8(arguments[index + 1]) : QString();
    }

    /// Resumes the saved guest as the user does, the application having been started again; what the user reads of its failure.
    QString failedResume()
    {
        m_coordinator->removeSession(m_bundle.id());
        m_session.reset();
        reload();
        const std::exception_ptr failure = TaskWaiter::failureOf(
            RuntimeIntegration::startedFromEventLoop([&] { return keep(m_coordinator->start(m_bundle.id(), true), m_session); }), 180s);
        return failure ? describe(failure) : QString();
    }

    void SetUp() override
    {
        const bool required = !qEnvironmentVariableIsEmpty("ZOVOZU_REQUIRE_LINUX_TEST_GUEST");
        HostProfile profile = HostProfile::detect();
        if (profile.qemuProgram.isEmpty() || profile.firmwareCodePath.isEmpty() || profile.firmwareVariablesTemplatePath.isEmpty())
            GTEST_SKIP() << "QEMU or its AArch64 firmware is not installed (qemu-system-arm, qemu-efi-aarch64)";
        // The same tests judge another build of virtiofsd, side by side with the installed one.
        if (const QString chosen = qEnvironmentVariable("ZOVOZU_TEST_VIRTIOFSD"); !chosen.isEmpty())
            profile.virtiofsdProgram = chosen;
        if (profile.virtiofsdProgram.isEmpty() || profile.unshareProgram.isEmpty())
            GTEST_SKIP() << "virtiofsd (built by scripts/dev.sh) or unshare (util-linux) is not installed";
        if (QProcess::execute(profile.unshareProgram, {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
            GTEST_SKIP() << "this host does not permit `unshare -Urm`, so no folder can be shared";
        if (!QFileInfo(testGuestImage()).isFile()) {
            const std::string missing = "the Linux test guest " + testGuestImage().toStdString() + " is missing; scripts/dev.sh linux-test-guest builds it";
            if (required)
                FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        startServices(profile);

        addLinuxBundle(QStringLiteral("Busybox"), VMHardwareProfile{1, 2 * gibibyte, 64 * mebibyte, 1024, 768, 80},
                       [](const QString &disk) { SparseCopy::copyFile(testGuestImage(), disk); });
    }

    QString guestFile(const QString &name) const { return m_bundle.bundleURL + QStringLiteral("/Automation/LinuxTestGuest/") + name; }
    QString console() const { return read(m_bundle.bundleURL + QStringLiteral("/Logs/console.log")); }
    QList<int> counter(int index) const { return numbersIn(read(guestFile(QStringLiteral("counter-%1.txt").arg(index)))); }
    int lastLine(int index) const
    {
        const QList<int> numbers = counter(index);
        return numbers.isEmpty() ? 0 : numbers.constLast();
    }

    /// The last number in busy.txt, read from its end: the file grows fast.
    int lastBusyLine() const
    {
        QFile file(guestFile(QStringLiteral("busy.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        file.seek(std::max<qint64>(0, file.size() - 64));
        const QList<int> numbers = numbersIn(QString::fromUtf8(file.readAll()));
        return numbers.size() < 2 ? 0 : numbers.constLast();
    }

    /// Waits until the guest has written line `number` to counter-1.txt.
    bool waitForLine(int number, std::chrono::milliseconds timeout) const
    {
        return QTest::qWaitFor([&] { return lastLine(1) >= number; }, int(timeout.count()));
    }

    /// Runs the task `start` makes, started from the event loop as a click starts it.
    static void run(const std::function<QCoro::Task<>()> &start, std::chrono::milliseconds timeout = 180s)
    {
        const std::exception_ptr failure = TaskWaiter::failureOf(RuntimeIntegration::startedFromEventLoop(start), timeout);
        ASSERT_FALSE(failure) << describe(failure).toStdString();
    }

    /// Boots the guest and waits for its third line.
    void boot()
    {
        run([&] { return keep(m_coordinator->start(m_bundle.id(), false), m_session); });
        ASSERT_TRUE(m_session);
        ASSERT_TRUE(waitForLine(3, bootTimeout)) << console().toStdString();
    }

    /// Saves the running guest and stops it; returns the last line it wrote.
    int saveAndStop()
    {
        run([&] { return m_coordinator->recordSavedState(m_bundle.id()); });
        const int saved = lastLine(1);
        run([&] { return m_runtime->stop(*m_session); });
        outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*m_session); }).get();
        EXPECT_EQ(lastLine(1), saved) << "a saved guest writes nothing";
        return saved;
    }

    /// Restores the saved guest and resumes it.
    void restoreAndResume()
    {
        m_session.reset();
        run([&] { return keep(m_coordinator->start(m_bundle.id(), true), m_session); });
        ASSERT_TRUE(m_session) << read(m_bundle.bundleURL + QStringLiteral("/Logs/qemu.log")).right(3000).toStdString();
        ASSERT_EQ(m_session->runtimeState(), VMRuntimeState::paused);
        run([&] { return m_runtime->resume(*m_session); });
        outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*m_session); }).get();
    }

    /// Restores the saved guest, resumes it and waits for three more lines.
    void restoreAndResume(int saved)
    {
        restoreAndResume();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForLine(saved + 3, guestTimeout)) << console().toStdString();
    }

    /// Boots the guest with its writer that never pauses, and waits for it to write.
    void bootBusyWriter()
    {
        write(guestFile(QStringLiteral("write-continuously")), "");
        run([&] { return keep(m_coordinator->start(m_bundle.id(), false), m_session); });
        ASSERT_TRUE(m_session);
        ASSERT_TRUE(writesPast(10, bootTimeout)) << console().toStdString();
    }

    /// Waits until the busy writer has written past line `number`: a guest whose share lost a request never does.
    bool writesPast(int number, std::chrono::milliseconds timeout) const
    {
        return QTest::qWaitFor([&] { return lastBusyLine() > number; }, int(timeout.count()));
    }

    /// With the machine paused: the requests on its share's queue that the server has not taken.
    int untakenRequests()
    {
        auto *machine = qobject_cast<QemuVirtualMachine *>(&m_session->virtualMachine());
        if (!machine)
            return 0;
        const auto untaken = std::make_shared<int>(0);
        run([&] { return [](QPointer<QemuVirtualMachine> machine, std::shared_ptr<int> untaken) -> QCoro::Task<> {
            *untaken = co_await machine->untakenFileSystemRequests();
        }(machine, untaken); });
        return *untaken;
    }

    /// How long a hold or a run of the machine lasts in the cycles: 0 to 50 ms, drawn from a seed that a failure names.
    std::chrono::milliseconds randomHold() { return std::chrono::milliseconds(m_random.bounded(51)); }

    /// How long the busy writer may go without a line before its share counts as hung.
    static std::chrono::milliseconds stallTimeout() { return std::chrono::seconds(numberFromEnvironment("ZOVOZU_SHARE_STALL_SECONDS", 180)); }

    std::shared_ptr<VirtualMachineSession> m_session;
    MachineSeams *m_seams = nullptr;
    const quint32 m_seed = quint32(numberFromEnvironment("ZOVOZU_SHARE_SEED", int(QRandomGenerator::global()->bounded(1 << 30))));
    QRandomGenerator m_random{m_seed};
};

TEST_F(LinuxGuestSaveRestoreTest, AGuestWritesOnThroughItsOpenFilesAcrossSavesWithAndWithoutAGibibyteOfMemoryInUse)
{
    boot();
    if (HasFatalFailure())
        return;

    const int firstSave = saveAndStop();
    restoreAndResume(firstSave);
    if (HasFatalFailure())
        return;

    // The guest fills a gibibyte of its memory with a pattern that is not zeros and says when it holds it.
    write(guestFile(QStringLiteral("fill-memory")), "1024\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return read(guestFile(QStringLiteral("memory-filled"))).trimmed() == QLatin1String("1024"); },
                                int(std::chrono::milliseconds(guestTimeout).count())))
        << console().toStdString();
    run([&] { return m_coordinator->recordSavedState(m_bundle.id()); });
    EXPECT_GE(store().bundle(m_bundle.id())->metadata.savedState->fileSizeBytes.value_or(0), gibibyte) << "the state holds the filled memory";
    const int secondSave = lastLine(1);
    run([&] { return m_runtime->stop(*m_session); });
    outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*m_session); }).get();
    restoreAndResume(secondSave);
    if (HasFatalFailure())
        return;

    for (int index = 1; index <= 4; ++index) {
        const QList<int> numbers = counter(index);
        EXPECT_TRUE(countsFromOne(numbers)) << "counter-" << index << ": no line is lost or repeated, got " << numbers.size() << " lines, last "
                                            << (numbers.isEmpty() ? 0 : numbers.constLast());
        EXPECT_GT(numbers.size(), secondSave);
    }
    EXPECT_FALSE(QFileInfo::exists(guestFile(QStringLiteral("errors.txt")))) << read(guestFile(QStringLiteral("errors.txt"))).toStdString();
}

/*
 * A guest that writes to its share without a pause is now and then paused
 * for a save just after it put a request on the share's queue, before the
 * server took it. Each restore brings it back writing: the request is
 * answered, not left waiting for ever with every later write behind it.
 */
TEST_F(LinuxGuestSaveRestoreTest, AGuestWritingWithoutAPauseWritesOnAfterEachRestore)
{
    bootBusyWriter();
    if (HasFatalFailure())
        return;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        run([&] { return m_coordinator->recordSavedState(m_bundle.id()); });
        run([&] { return m_runtime->stop(*m_session); });
        outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*m_session); }).get();
        const int saved = lastBusyLine();
        restoreAndResume();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writesPast(saved + 10, guestTimeout)) << "busy.txt stayed at " << saved << "\n" << console().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(guestFile(QStringLiteral("errors.txt")))) << read(guestFile(QStringLiteral("errors.txt"))).toStdString();
}

/*
 * The user pauses and resumes a guest that writes to its share without a
 * pause, again and again, each time for 0 to 50 ms, through the
 * application's own Pause and Resume. Whenever the pause catches a request
 * just put on the share's queue, the server must still take it once the
 * guest runs again: each resume is followed by a new line, or the share
 * has lost the request and every later write waits behind it. A server
 * that drops the guest's notice while its queue stops (virtiofsd before
 * 1.14) is caught within a few hundred cycles. ZOVOZU_SHARE_CYCLES sets
 * the number of cycles (scripts/share-stress.sh runs thousands).
 */
TEST_F(LinuxGuestSaveRestoreTest, AGuestWritingWithoutAPauseWritesOnAfterEveryPauseAndResume)
{
    const int cycles = numberFromEnvironment("ZOVOZU_SHARE_CYCLES", 300);
    std::printf("seed %u\n", m_seed);
    SCOPED_TRACE(QStringLiteral("seed %1 (ZOVOZU_SHARE_SEED)").arg(m_seed).toStdString());
    bootBusyWriter();
    if (HasFatalFailure())
        return;
    int caught = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const int before = lastBusyLine();
        run([&] { return m_runtime->pause(*m_session); });
        if (cycle % 10 == 0)
            caught += untakenRequests() > 0 ? 1 : 0;
        QTest::qWait(int(randomHold().count()));
        run([&] { return m_runtime->resume(*m_session); });
        ASSERT_TRUE(writesPast(before, stallTimeout())) << "the share hung at resume " << cycle << " of " << cycles << ": busy.txt stayed at "
                                                        << before << "\n"
                                                        << console().toStdString();
        QTest::qWait(int(randomHold().count()));
        if (cycle % 500 == 0) {
            std::printf("%d cycles, busy.txt at line %d\n", cycle, lastBusyLine());
            std::fflush(stdout);
        }
    }
    std::printf("%d pause and resume cycles; %d of the %d pauses looked at caught a request untaken\n", cycles, caught, cycles / 10);
    EXPECT_FALSE(QFileInfo::exists(guestFile(QStringLiteral("errors.txt")))) << read(guestFile(QStringLiteral("errors.txt"))).toStdString();
}

/*
 * Each save is taken while a request the busy writer had just put on its
 * share's queue waits there untaken: the guest is paused and resumed until
 * a pause catches one, then saved through the application's own Save State
 * (which must not let it run), stopped, restored and resumed. The restored
 * server takes the request and the guest writes on. ZOVOZU_SHARE_SAVES sets
 * the number of such saves.
 */
TEST_F(LinuxGuestSaveRestoreTest, AGuestSavedWhileARequestWaitsOnItsShareWritesOnAfterTheRestore)
{
    const int saves = numberFromEnvironment("ZOVOZU_SHARE_SAVES", 3);
    /// Pauses it takes at most to catch a request waiting; each is seen by the guest's progress, not by a clock.
    constexpr int triesPerSave = 5000;
    std::printf("seed %u\n", m_seed);
    SCOPED_TRACE(QStringLiteral("seed %1 (ZOVOZU_SHARE_SEED)").arg(m_seed).toStdString());
    bootBusyWriter();
    if (HasFatalFailure())
        return;
    for (int save = 1; save <= saves; ++save) {
        SCOPED_TRACE(save);
        int waiting = 0;
        for (int tries = 0; waiting == 0; ++tries) {
            ASSERT_LT(tries, triesPerSave) << "no pause caught a request waiting";
            const int before = lastBusyLine();
            run([&] { return m_runtime->pause(*m_session); });
            waiting = untakenRequests();
            if (waiting > 0)
                break;
            run([&] { return m_runtime->resume(*m_session); });
            ASSERT_TRUE(writesPast(before, stallTimeout())) << "the share hung at a resume: busy.txt stayed at " << before << "\n" << console().toStdString();
            QTest::qWait(int(randomHold().count()));
        }
        const int saved = lastBusyLine();
        run([&] { return m_coordinator->recordSavedState(m_bundle.id()); });
        EXPECT_EQ(untakenRequests(), waiting) << "the save let the guest run, and its server took the request";
        run([&] { return m_runtime->stop(*m_session); });
        outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*m_session); }).get();
        restoreAndResume();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writesPast(saved, stallTimeout())) << waiting << " request(s) waited at the save; busy.txt stayed at " << saved << "\n"
                                                       << console().toStdString();
        std::printf("save %d: %d request(s) waited, written on after the restore\n", save, waiting);
        std::fflush(stdout);
    }
    EXPECT_FALSE(QFileInfo::exists(guestFile(QStringLiteral("errors.txt")))) << read(guestFile(QStringLiteral("errors.txt"))).toStdString();
}

/*
 * The share's server stops while the guest writes to it without a pause:
 * all of its processes, or one of them (the one that serves the share, or
 * the one it was started as, which waits for it). The user's Stop ends
 * QEMU and every process of the server, and the VM is stopped. The grace a
 * stop gives QEMU and the server to end by themselves is made endless:
 * only a stop that sees the stopped server ends at all.
 */
TEST_F(LinuxGuestSaveRestoreTest, AStopBesideAStalledShareServerEndsQEMUAndAllOfTheServerAsStopped)
{
    enum class Stopped { wholeServer, servingProcess, startedProcess };
    const struct {
        const char *name;
        Stopped stopped;
    } cases[] = {
        {"all of the server stopped", Stopped::wholeServer},
        {"only the process that serves the share stopped", Stopped::servingProcess},
        {"only the process it was started as stopped", Stopped::startedProcess},
    };
    m_seams->stopGrace = std::chrono::hours(24);
    for (const auto &example : cases) {
        SCOPED_TRACE(example.name);
        {
            const GuiThreadDiskAllowance setUp("the test clears what the guest wrote in its last run");
            QFile::remove(guestFile(QStringLiteral("busy.txt")));
        }
        m_session.reset();
        bootBusyWriter();
        if (HasFatalFailure())
            return;
        const qint64 qemu = m_session->virtualMachine().processId();
        // unshare runs the server in its place; it serves the share from a child of its own, in its process group.
        const QList<qint64> started
            = liveProcessesWhere([](const LiveProcess &process) { return process.parent == ::getpid() && process.name == "virtiofsd"; });
        ASSERT_EQ(started.size(), 1);
        const qint64 server = started.first();
        const QList<qint64> serving = liveProcessesWhere([server](const LiveProcess &process) { return process.parent == server; });
        ASSERT_EQ(serving.size(), 1);
        const qint64 stopped = example.stopped == Stopped::servingProcess ? serving.first() : server;
        ASSERT_EQ(::kill(pid_t(example.stopped == Stopped::wholeServer ? -server : stopped), SIGSTOP), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return StoppedProcess::isStopped(stopped); }, 60000)) << "the server never stopped";

        run([&] { return m_coordinator->stop(m_bundle.id()); });
        EXPECT_EQ(m_session->runtimeState(), VMRuntimeState::stopped);
        EXPECT_EQ(store().bundle(m_bundle.id())->metadata.runtimeState, VMRuntimeState::stopped);
        EXPECT_EQ(m_session->virtualMachine().processId(), 0);
        EXPECT_FALSE(processLives(qemu));
        EXPECT_TRUE(liveProcessesWhere([server](const LiveProcess &process) { return process.group == server; }).isEmpty())
            << "a process of the server outlived the stop";
        EXPECT_TRUE(liveProcessesWhere([](const LiveProcess &process) {
                        return process.parent == ::getpid() && (process.name == "virtiofsd" || process.name.startsWith("qemu-system"));
                    }).isEmpty())
            << "a process of the run outlived the stop";
    }
}

/*
 * While the state is saved the host deletes counter-2.txt, renames
 * counter-3.txt and replaces counter-4.txt with a file of its own. After the
 * restore the guest's descriptors of all three fail with an I/O error; none
 * of its lines reaches another file, the host's new file least of all, and
 * counter-1.txt, which the host left alone, goes on.
 */
TEST_F(LinuxGuestSaveRestoreTest, FilesTheHostDeletedRenamedOrReplacedWhileSavedFailInTheGuestWhileTheOthersWriteOn)
{
    boot();
    if (HasFatalFailure())
        return;
    const int saved = saveAndStop();
    const int renamedLines = int(counter(3).size());

    ASSERT_TRUE(QFile::remove(guestFile(QStringLiteral("counter-2.txt"))));
    ASSERT_TRUE(QFile::rename(guestFile(QStringLiteral("counter-3.txt")), guestFile(QStringLiteral("counter-3-moved.txt"))));
    write(guestFile(QStringLiteral(".counter-4.new")), "from the host\n");
    ASSERT_EQ(std::rename(QFile::encodeName(guestFile(QStringLiteral(".counter-4.new"))).constData(),
                          QFile::encodeName(guestFile(QStringLiteral("counter-4.txt"))).constData()),
              0);

    restoreAndResume(saved);
    if (HasFatalFailure())
        return;

    EXPECT_TRUE(countsFromOne(counter(1))) << "the file the host left alone is written on";
    const QString errors = read(guestFile(QStringLiteral("errors.txt")));
    for (const QString &name : {QStringLiteral("counter-2.txt"), QStringLiteral("counter-3.txt"), QStringLiteral("counter-4.txt")}) {
        EXPECT_TRUE(errors.contains(QStringLiteral("line %1 to %2 failed").arg(saved + 1).arg(name))) << name.toStdString() << "\n" << errors.toStdString();
    }
    EXPECT_TRUE(errors.contains(QStringLiteral("Input/output error"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("counter-1.txt"))) << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(guestFile(QStringLiteral("counter-2.txt")))) << "the guest's writes do not bring the deleted file back";
    EXPECT_EQ(counter(3).size(), 0) << "nothing appears under the old name of the renamed file";
    EXPECT_EQ(numbersIn(read(guestFile(QStringLiteral("counter-3-moved.txt")))).size(), renamedLines) << "nor in the renamed file";
    EXPECT_EQ(read(guestFile(QStringLiteral("counter-4.txt"))), QStringLiteral("from the host\n")) << "the host's new file is not written by the guest";
}

/*
 * The disk that holds QEMU's run folder is full when the user resumes the
 * saved guest: the restore fails with the host's own reason, the state stays
 * in the bundle, and once there is room again Resume Saved State brings the
 * guest back where it was, writing on through the files it had open.
 */
TEST_F(LinuxGuestSaveRestoreTest, ARestoreThatFailsForAFullDiskKeepsTheStateAndALaterTryResumesIt)
{
    const QString runFolder = m_home.path() + QStringLiteral("/run");
    if (!FullFileSystem(m_home.path() + QStringLiteral("/probe")).isFull())
        GTEST_SKIP() << "a full file system is made by mounting a small tmpfs, which needs root";
    boot();
    if (HasFatalFailure())
        return;
    const int saved = saveAndStop();

    {
        const FullFileSystem full(runFolder);
        ASSERT_TRUE(full.isFull());
        m_session.reset();
        const std::exception_ptr failure = TaskWaiter::failureOf(
            RuntimeIntegration::startedFromEventLoop([&] { return keep(m_coordinator->start(m_bundle.id(), true), m_session); }), 180s);
        ASSERT_TRUE(failure) << "the guest was restored with no room for QEMU's run folder";
        const QString message = describe(failure);
        EXPECT_TRUE(message.contains(QStringLiteral("No space left on device"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("The saved state has been kept"))) << message.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(m_bundle.layout().savedStateFileURL()));
    EXPECT_TRUE(store().bundle(m_bundle.id())->metadata.hasSavedState);
    EXPECT_EQ(m_coordinator->effectiveRuntimeState(m_bundle.id()), VMRuntimeState::stopped);

    restoreAndResume(saved);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(countsFromOne(counter(1))) << "the guest goes on from the line it had saved";
    EXPECT_FALSE(QFileInfo::exists(guestFile(QStringLiteral("errors.txt")))) << read(guestFile(QStringLiteral("errors.txt"))).toStdString();
}

/*
 * The machine QEMU builds lacks a device that the saved state names (the
 * memory balloon, left out by a seam), as after an update that changes the
 * machine: the restore fails with QEMU's reason, and the state and its
 * record stay, to resume on the machine it was saved from. A state whose
 * file was cut short is still discarded, as before.
 */
TEST_F(LinuxGuestSaveRestoreTest, AStateMadeForAnotherMachineIsKeptWithQEMUsReasonAndOneCutShortIsDiscarded)
{
    boot();
    if (HasFatalFailure())
        return;
    const int saved = saveAndStop();
    const std::optional<VMSavedState> record = store().bundle(m_bundle.id())->metadata.savedState;
    ASSERT_TRUE(record.has_value());

    m_seams->leaveOutBalloon = true;
    const QString message = failedResume();
    m_seams->leaveOutBalloon = false;
    // The QEMU that saved it refuses it: one QEMU, not named as two.
    EXPECT_TRUE(message.contains(QStringLiteral("QEMU could not resume the saved state: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Unknown savevm section or instance"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("virtio-balloon"))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("The saved state is kept; Start asks whether to discard it and boots the VM afresh.")))
        << message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_bundle.layout().savedStateFileURL()));
    EXPECT_EQ(store().bundle(m_bundle.id())->metadata.savedState, record);
    EXPECT_EQ(m_coordinator->effectiveRuntimeState(m_bundle.id()), VMRuntimeState::stopped);

    // On the machine it was saved from, the state resumes where the guest left off.
    m_coordinator->removeSession(m_bundle.id());
    restoreAndResume(saved);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(countsFromOne(counter(1))) << "the guest goes on from the line it had saved";

    // A state whose file lost its end is damaged: it goes, with the words it always had.
    saveAndStop();
    const QString state = m_bundle.layout().savedStateFileURL();
    ASSERT_EQ(::truncate(QFile::encodeName(state).constData(), QFileInfo(state).size() / 2), 0);
    EXPECT_EQ(failedResume(), QStringLiteral("The saved VM state could not be restored: The saved state file is damaged or incomplete, so the VM "
                                             "cannot go on from it. It has been discarded: Start boots the VM afresh."));
    EXPECT_FALSE(QFileInfo::exists(state));
    EXPECT_FALSE(store().bundle(m_bundle.id())->metadata.hasSavedState);
}

/*
 * A VM recorded on a machine type older than the newest of the installed
 * QEMU (virt-9.2, while plain "virt" means a later one) runs on it: it
 * starts, saves and resumes there, the guest going on from where it was.
 *
 * Held back: Debian's QEMU 10.0.2 aborts the guest's boot on virt-9.0 to
 * virt-9.2 once the memory balloon hints free pages ("arm_gicv3_cpuif.c:
 * gicv3_cpuif_update: assertion failed: (bql_locked())"), while virt-10.0
 * and the same machine without free-page hints boot. Run it with
 * --gtest_also_run_disabled_tests on a QEMU without that fault.
 */
TEST_F(LinuxGuestSaveRestoreTest, DISABLED_AVMRecordedOnAnOlderMachineTypeStartsSavesAndResumesOnIt)
{
    const QemuMachineCatalog installed = QtConcurrent::run([this] { return m_machines->machineCatalog(); }).result();
    if (!installed.hasMachineType(QStringLiteral("virt-9.2")) || !installed.newMachine)
        GTEST_SKIP() << "the installed QEMU has no virt-9.2";
    ASSERT_NE(installed.resolvedMachineType(QStringLiteral("virt")), QStringLiteral("virt-9.2"));
    const VMMachineModel older{QStringLiteral("virt-9.2"), installed.newMachine->cpuModel};
    {
        VMBundle bundle = *store().bundle(m_bundle.id());
        bundle.metadata.machineModel = older;
        const GuiThreadDiskAllowance setUp("the test records the VM's machine");
        store().updateBundle(bundle);
    }
    boot();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(qemuArgument(QStringLiteral("-machine")).startsWith(QStringLiteral("virt-9.2,"))) << qemuArgument(QStringLiteral("-machine")).toStdString();
    EXPECT_EQ(qemuArgument(QStringLiteral("-cpu")), older.cpuModel);
    const int saved = saveAndStop();
    EXPECT_EQ(store().bundle(m_bundle.id())->metadata.savedState->machineModel, older);
    EXPECT_EQ(store().bundle(m_bundle.id())->metadata.machineModel, older) << "the recorded machine is never chosen again";

    m_coordinator->removeSession(m_bundle.id());
    restoreAndResume(saved);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(qemuArgument(QStringLiteral("-machine")).startsWith(QStringLiteral("virt-9.2,")));
    for (int index = 1; index <= 4; ++index)
        EXPECT_TRUE(countsFromOne(counter(index))) << "counter-" << index << ": the restored guest goes on from the line it had saved";
    EXPECT_FALSE(QFileInfo::exists(guestFile(QStringLiteral("errors.txt")))) << read(guestFile(QStringLiteral("errors.txt"))).toStdString();
}

/*
 * A VM run by the application before machines were recorded (QEMU's plain
 * "virt" and its richest CPU) is saved, and resumed by this one as it was:
 * its state names no machine, and it is given the one it was saved from.
 */
TEST_F(LinuxGuestSaveRestoreTest, AVMFromBeforeMachinesWereRecordedStartsSavesAndResumesAsBefore)
{
    m_seams->unanswered = true;
    boot();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(qemuArgument(QStringLiteral("-machine")).startsWith(QStringLiteral("virt,"))) << qemuArgument(QStringLiteral("-machine")).toStdString();
    const int saved = saveAndStop();
    ASSERT_TRUE(store().bundle(m_bundle.id())->metadata.savedState.has_value());
    EXPECT_EQ(store().bundle(m_bundle.id())->metadata.savedState->machineModel, std::nullopt);
    EXPECT_EQ(store().bundle(m_bundle.id())->metadata.machineModel, std::nullopt);

    m_seams->unanswered = false;
    m_coordinator->removeSession(m_bundle.id());
    outcomeFromEventLoop([&] { return m_coordinator->refreshMachineCatalog(); }).get();
    EXPECT_FALSE(m_coordinator->wasSavedStateRefused(*store().bundle(m_bundle.id())));
    restoreAndResume(saved);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(qemuArgument(QStringLiteral("-machine")).startsWith(QStringLiteral("virt,")));
    EXPECT_TRUE(countsFromOne(counter(1))) << "the guest goes on from the line it had saved";
}

} // namespace
