// SPDX-License-Identifier: MIT
#include "QemuVirtualMachine.h"

#include "DiskSync.h"
#include "FailureEvidence.h"
#include "FileMeasurements.h"
#include "FirmwareGuestFolder.h"
#include "GuiThreadDiskAllowance.h"
#include "PowerCutDisk.h"
#include "QemuMonitorReport.h"
#include "QtPrinters.h"
#include "TaskRunner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;

/*
 * These tests run the real QEMU with the AArch64 EFI firmware and no guest
 * system: the firmware finds nothing to boot on the empty disk and settles in
 * its shell, which is enough to drive every operation. Under tcg emulation
 * the firmware needs about ten seconds to reach its shell.
 */
namespace {

/// How long one step of a real QEMU may take: minutes on a host busy with other work. Each wait ends as soon as its step does.
constexpr std::chrono::seconds stepPatience = 600s;

using State = VirtualMachine::State;
// Drives the real QEMU through QemuVirtualMachine and checks, after each operation, the machine's
// state, its process id, the files it leaves in the bundle and the subfolders of the host's
// runtime directory. SetUp skips the test on a host without the tools and lays out a firmware
// guest folder; makeMachine builds one machine from m_profile and records its guestDidStop and
// didStopWithError signals as text in events. Each operation is a task that TaskRunner::run drives
// to completion before the next line, so a test's steps happen in order. Some tests change
// m_profile's QEMU or virtiofsd program, pointing it at a small shell script or clearing it, to
// provoke one refusal. TearDown hands FailureEvidence the log folder and, when a machine was made,
// a monitor report.
constexpr quint64 gibibyte = quint64(1) << 30;

// Fixture whose m_profile is passed to each machine when makeMachine constructs it, so a test that
// changes m_profile's program paths does so before it calls makeMachine.
class QemuVirtualMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A host without the required tools skips every test here instead of failing; missingTools
        // gives the reason as an optional message.
        if (const auto missing = FirmwareGuestFolder::missingTools(m_profile))
            GTEST_SKIP() << *missing;
        // The allowance lives until SetUp returns, so it covers both the prepare and the mkpath
        // steps below.
        const GuiThreadDiskAllowance setUp("the test lays out the guest's bundle");
        // 8 * gibibyte is 8589934592 bytes, the size of the empty disk that configuration()
        // attaches as Disk.img.
        ASSERT_TRUE(m_folder.prepare(m_profile, qint64(8 * gibibyte)));
        // SavedState must exist before any save, because tests list its files, hidden ones
        // included, to show what a save left there.
        ASSERT_TRUE(QDir().mkpath(bundle(QStringLiteral("SavedState"))));
    }

    // Runs after each test, passing or not, so a failure still leaves its logs and monitor report
    // to FailureEvidence; collect is called only after both sources are registered.
    void TearDown() override
    {
        FailureEvidence evidence;
        evidence.keepFolder(bundle(QStringLiteral("Logs")));
        // The report is registered only when a machine exists, since a test may skip or fail
        // before makeMachine; the lambda reads m_machine when the report is produced.
        if (m_machine)
            evidence.addReport(QStringLiteral("monitor"), [this] { return QemuMonitorReport::of(m_machine.get()); });
        evidence.collect();
    }

    QString path(const QString &relative) const { return m_folder.path(relative); }
    QString bundle(const QString &relative) const { return m_folder.bundle(relative); }
    QString console() const { return bundle(QStringLiteral("Logs/console.log")); }
    // The single state path used by the save and restore tests; the SavedState listings expect
    // MachineState.bin to be the only file there.
    QString stateFile() const { return bundle(QStringLiteral("SavedState/MachineState.bin")); }

    /// A small machine: generic platform, EFI, 2 CPUs, 1 GiB, an empty 8 GiB disk, NAT and a console.
    VirtualMachineConfiguration configuration() const
    {
        VirtualMachineConfiguration configuration;
        configuration.bootLoader = EFIBootLoader{EFIVariableStore(bundle(QStringLiteral("EFIVariableStore.bin")))};
        configuration.cpuCount = 2;
        configuration.memorySize = gibibyte;
        configuration.storageDevices << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::virtioBlock, {bundle(QStringLiteral("Disk.img"))}};
        configuration.networkDevices << NetworkDeviceConfiguration{NATNetworkDeviceAttachment{}, std::nullopt};
        configuration.entropyDevices << EntropyDeviceConfiguration{};
        // The serial port writes into console(), which consoleText and waitForConsole read back to
        // follow the firmware's progress.
        configuration.serialPorts << SerialPortConfiguration{console()};
        return configuration;
    }

    /// configuration() with the bundle's automation folder shared as the application shares it; none where folders cannot be shared here.
    std::optional<VirtualMachineConfiguration> sharingConfiguration() const
    {
        // Sharing needs both programs and a host where `unshare -Urm true` exits with 0; any other
        // exit code, including QProcess::execute's negative codes for a program that fails to
        // start or crashes, gives nullopt, so callers can skip.
        if (m_profile.virtiofsdProgram.isEmpty() || m_profile.unshareProgram.isEmpty()
            || QProcess::execute(m_profile.unshareProgram, {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
            return std::nullopt;
        QDir().mkpath(path(QStringLiteral("Guest.vm/Automation")));
        // The share is added to a copy of configuration(), so the ordinary machine stays without
        // one.
        VirtualMachineConfiguration sharing = configuration();
        MultipleDirectoryShare share;
        share.insert(QStringLiteral("KestrumAutomation"), {bundle(QStringLiteral("Automation")), false});
        sharing.directorySharingDevices << VirtioFileSystemDeviceConfiguration{QStringLiteral("duvuzodovevav-shared"), share};
        return sharing;
    }

    /// The machine lives in the fixture, so a failing test still kills its QEMU.
    QemuVirtualMachine &makeMachine(const VirtualMachineConfiguration &configuration)
    {
        // Assigning destroys any earlier machine; a test that loops over cases gets a fresh
        // machine with fresh signal connections in each round.
        m_machine = std::make_unique<QemuVirtualMachine>(configuration, m_profile, bundle(QStringLiteral("Logs")));
        // Both signals become plain text in events, so tests compare events with exact strings or
        // expect it to stay empty.
        QObject::connect(m_machine.get(), &VirtualMachine::guestDidStop, [this] { events << QStringLiteral("guest stopped"); });
        QObject::connect(m_machine.get(), &VirtualMachine::didStopWithError,
                         [this](const VirtualizationError &error) { events << QStringLiteral("error: ") + error.localizedDescription(); });
        return *m_machine;
    }

    /// The console text without terminal escapes.
    QString consoleText() const
    {
        QFile file(console());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Removes control sequences such as ESC [ 2 J or ESC [ 0 ; 3 7 m from the console text, so
        // searches for words like "Shell>" match; the expression is static, so it is built once.
        static const QRegularExpression escapes(QStringLiteral("\x1b\\[[0-9;=?]*[A-Za-z]"));
        return QString::fromUtf8(file.readAll()).remove(escapes);
    }

    // Polls condition every 50 ms and runs the event loop during each pause through QTest::qWait,
    // so queued signals reach events meanwhile. The condition is checked before the deadline, so a
    // condition already true returns true even with a zero timeout; false comes only when the
    // deadline has expired with the condition still false.
    static bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
    {
        const QDeadlineTimer deadline(timeout);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    bool waitForConsole(const QString &text, std::chrono::milliseconds timeout = stepPatience) const
    {
        // Rereads the whole console file on every poll; with the default stepPatience of 600 s
        // that is at most about 12000 reads of 50 ms apart.
        return waitUntil([&] { return consoleText().contains(text); }, timeout);
    }

    // Tests expect one subfolder while a machine runs and none once it has stopped, since a run
    // keeps its sockets and pid file there.
    QStringList runtimeFolders() const { return QDir(m_profile.runtimeDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    /// An executable shell script in the test folder with `body` after its first line; its path.
    QString standIn(const QString &name, const QString &body) const
    {
        const QString file = path(name);
        QFile script(file);
        if (!script.open(QIODevice::WriteOnly))
            return {};
        // body starts right after the shebang line, so its first line is the script's second.
        script.write("#!/bin/sh\n" + body.toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    }

    // gtest builds a new fixture for every test, so the host is detected afresh each time and one
    // test's changes to the program paths never reach another.
    HostProfile m_profile = HostProfile::detect();
    FirmwareGuestFolder m_folder;
    // Kept in the fixture so TearDown can still ask it for a monitor report, and so the unique_ptr
    // destroys it when the fixture goes, whatever assertion failed before.
    std::unique_ptr<QemuVirtualMachine> m_machine;
    QStringList events;
};

TEST_F(QemuVirtualMachineTest, StartsPausesSavesStopsAndRestoresAMachine)
{
    QemuVirtualMachine &machine = makeMachine(configuration());
    // Only start, save and restore get stepPatience; pause, resume and stop run under TaskRunner's
    // own default limit.
    TaskRunner::run(machine.start(), stepPatience);
    EXPECT_EQ(machine.state(), State::running);
    // Waits only for the early banner, so the save below catches the firmware before it reaches
    // "Shell>", which is awaited only after the save.
    ASSERT_TRUE(waitForConsole(QStringLiteral("UEFI firmware"))) << consoleText().toStdString();
    EXPECT_EQ(runtimeFolders().size(), 1);

    TaskRunner::run(machine.pause());
    EXPECT_EQ(machine.state(), State::paused);
    TaskRunner::run(machine.resume());
    EXPECT_EQ(machine.state(), State::running);

    TaskRunner::run(machine.pause());
    // keepPaused leaves the machine paused after the save, as the next line checks.
    TaskRunner::run(machine.saveMachineStateTo(stateFile(), VirtualMachine::SaveStart::keepPaused), stepPatience);
    EXPECT_EQ(machine.state(), State::paused);
    EXPECT_GT(QFileInfo(stateFile()).size(), 0);
    // The listing includes hidden files, so any leftover file from the save besides
    // MachineState.bin would fail the comparison.
    EXPECT_EQ(QDir(bundle(QStringLiteral("SavedState"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("MachineState.bin")});

    // The saved machine runs on: the firmware goes on to its shell.
    TaskRunner::run(machine.resume());
    EXPECT_EQ(machine.state(), State::running);
    ASSERT_TRUE(waitForConsole(QStringLiteral("Shell>"))) << consoleText().toStdString();
    TaskRunner::run(machine.stop());
    EXPECT_EQ(machine.state(), State::stopped);
    // A stopped machine reports process id 0, and its runtime folder must already be gone when
    // stop returns.
    EXPECT_EQ(machine.processId(), 0);
    EXPECT_TRUE(runtimeFolders().isEmpty()) << "sockets and pid file were left behind";

    // Restore starts a new QEMU that holds the loaded state paused, hence a nonzero process id and
    // a resume before it runs.
    TaskRunner::run(machine.restoreMachineStateFrom(stateFile()), stepPatience);
    EXPECT_EQ(machine.state(), State::paused);
    EXPECT_GT(machine.processId(), 0);
    TaskRunner::run(machine.resume());
    EXPECT_EQ(machine.state(), State::running);
    TaskRunner::run(machine.stop());
    EXPECT_EQ(machine.state(), State::stopped);
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char('\n')).toStdString();

    QFile log(bundle(QStringLiteral("Logs/qemu.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // Two command lines are logged, one for each QEMU start; the restore's carries -incoming
    // defer, with which QEMU waits for an incoming migration instead of booting.
    EXPECT_EQ(logged.count("qemu-system-aarch64 -nodefaults"), 2) << logged.toStdString();
    EXPECT_TRUE(logged.contains("-incoming defer"));
}

TEST_F(QemuVirtualMachineTest, ShuttingDownFromTheFirmwareShellIsAGuestStop)
{
    QemuVirtualMachine &machine = makeMachine(configuration());
    TaskRunner::run(machine.start(), stepPatience);
    ASSERT_TRUE(waitForConsole(QStringLiteral("Shell>"))) << consoleText().toStdString();

    QLocalSocket serial;
    // The serial console is a local socket; bytes written to it reach the firmware shell as typed
    // input.
    serial.connectToServer(machine.serialConsoleSocketPath());
    ASSERT_TRUE(serial.waitForConnected(5000)) << serial.errorString().toStdString();
    // `reset -s` asks the firmware shell to shut down, ended with a carriage return as a terminal
    // sends it.
    serial.write("reset -s\r");
    ASSERT_TRUE(serial.waitForBytesWritten(5000));

    EXPECT_TRUE(waitUntil([&] { return !events.isEmpty(); }, stepPatience));
    // A shutdown from inside the guest yields exactly one guestDidStop and no error.
    EXPECT_EQ(events, QStringList{QStringLiteral("guest stopped")});
    EXPECT_EQ(machine.state(), State::stopped);
    // A run that ended by itself leaves its folder to a worker.
    EXPECT_TRUE(waitUntil([&] { return runtimeFolders().isEmpty(); }, stepPatience));
}

TEST_F(QemuVirtualMachineTest, AQemuThatDiesIsAStopWithError)
{
    QemuVirtualMachine &machine = makeMachine(configuration());
    TaskRunner::run(machine.start(), stepPatience);
    ASSERT_TRUE(waitForConsole(QStringLiteral("UEFI firmware")));

    // SIGKILL ends QEMU without a shutdown, so the machine sees its process vanish.
    ASSERT_EQ(::kill(pid_t(machine.processId()), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !events.isEmpty(); }, stepPatience));
    ASSERT_EQ(events.size(), 1);
    // Only the start of the description is fixed; what follows it may vary.
    EXPECT_TRUE(events.first().startsWith(QStringLiteral("error: QEMU stopped unexpectedly (killed by a signal)"))) << events.first().toStdString();
    EXPECT_EQ(machine.state(), State::error);
    // A machine in the error state can be started again.
    EXPECT_TRUE(machine.canStart());
    // A run that ended by itself leaves its folder to a worker.
    EXPECT_TRUE(waitUntil([&] { return runtimeFolders().isEmpty(); }, stepPatience));
}

TEST_F(QemuVirtualMachineTest, ASaveIsRefusedBeforeAnythingIsWrittenWhenQemuOrADaemonCannotMigrate)
{
    const std::optional<VirtualMachineConfiguration> sharing = sharingConfiguration();
    if (!sharing)
        GTEST_SKIP() << "virtiofsd (built by scripts/dev.sh) or unshare (util-linux) is missing, or this host does not permit `unshare -Urm`";

    // Stand-ins: a QEMU with a device that blocks migration (ivshmem in peer mode), and a
    // daemon that serves the folder but, like QEMU 7.2's, lists no migration among its features.
    const HostProfile real = m_profile;
    // The script execs the real QEMU with all of its arguments followed by two extra options, a
    // shared 1M memory backend and an ivshmem-plain device using it, so the machine boots as usual
    // but carries the device.
    const QString blockedQemu = standIn(QStringLiteral("qemu-with-blocker"),
                                        QStringLiteral("exec '%1' \"$@\" -object memory-backend-ram,id=blocker,size=1M,share=on "
                                                       "-device ivshmem-plain,memdev=blocker,master=off\n").arg(real.qemuProgram));
    // Answers --print-capabilities with a JSON object that names only the type and execs the real
    // daemon for anything else, so sharing works but the capability check finds no migration.
    const QString oldDaemon = standIn(QStringLiteral("virtiofsd-without-migration"),
                                      QStringLiteral("if [ \"$1\" = --print-capabilities ]; then echo '{\"type\":\"fs\"}'; exit 0; fi\n"
                                                     "exec '%1' \"$@\"\n").arg(real.virtiofsdProgram));
    const struct {
        QString qemu;
        QString daemon;
        QString refusal;
    } cases[] = {
        {blockedQemu, real.virtiofsdProgram, QStringLiteral("QEMU cannot save this virtual machine's state: Migration is disabled")},
        {real.qemuProgram, oldDaemon, QStringLiteral("The shared-folder server %1 cannot hand its state over").arg(oldDaemon)},
    };
    // Each case changes one program and keeps the other's real path, so each refusal has a single
    // cause.
    for (const auto &[qemu, daemon, refusal] : cases) {
        SCOPED_TRACE(refusal.toStdString());
        m_profile.qemuProgram = qemu;
        m_profile.virtiofsdProgram = daemon;
        QemuVirtualMachine &machine = makeMachine(*sharing);
        TaskRunner::run(machine.start(), stepPatience);
        TaskRunner::run(machine.pause());
        try {
            TaskRunner::run(machine.saveMachineStateTo(stateFile(), VirtualMachine::SaveStart::keepPaused));
            ADD_FAILURE() << "a machine that cannot migrate was saved";
        } catch (const VirtualizationError &error) {
            EXPECT_EQ(error.code(), VirtualizationError::Code::notSupported);
            // Matched by prefix; the second refusal includes the script's path through %1.
            EXPECT_TRUE(error.localizedDescription().startsWith(refusal)) << error.what();
        }
        EXPECT_EQ(machine.state(), State::paused);
        // After a refusal not even a hidden temporary file may appear in SavedState.
        EXPECT_TRUE(QDir(bundle(QStringLiteral("SavedState"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The machine runs on as if nothing had been asked.
        TaskRunner::run(machine.resume());
        EXPECT_EQ(machine.state(), State::running);
        TaskRunner::run(machine.stop());
    }
    EXPECT_TRUE(runtimeFolders().isEmpty());
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char('\n')).toStdString();
}

/// The programs named `name` that this test process started itself.
QList<pid_t> ownChildrenNamed(const QByteArray &name)
{
    // Scans /proc: each numeric entry is a process whose stat line reads "pid (comm) state ppid
    // ...". Entries that are not numbers are skipped.
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isProcess = false;
        const pid_t pid = pid_t(entry.toInt(&isProcess));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isProcess || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        // The name lies between the first '(' and the last ')', since it may itself hold spaces or
        // parentheses; the fields after ") " start at the state, so fields[1] is the parent.
        // Example: "4242 (virtiofsd) S 1000 ..." gives name virtiofsd and fields "S", "1000", ...,
        // a match when getpid() is 1000. Only direct children match.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open >= 0 && close > open && line.mid(open + 1, close - open - 1) == name && fields.size() > 1 && fields[1].toInt() == ::getpid())
            found << pid;
    }
    return found;
}

TEST_F(QemuVirtualMachineTest, ASharedFolderServerThatEndsIsReportedAndTheMachineRefusesToSaveAtOnce)
{
    const std::optional<VirtualMachineConfiguration> sharing = sharingConfiguration();
    if (!sharing)
        GTEST_SKIP() << "virtiofsd (built by scripts/dev.sh) or unshare (util-linux) is missing, or this host does not permit `unshare -Urm`";
    QemuVirtualMachine &machine = makeMachine(*sharing);
    // The device-stopped signal also goes into events, with the share's index, so the event counts
    // below include it.
    QObject::connect(&machine, &VirtualMachine::directorySharingDeviceStopped, [this](qsizetype index, const VirtualizationError &error) {
        events << QStringLiteral("share %1 stopped: ").arg(index) + error.localizedDescription();
    });
    TaskRunner::run(machine.start(), stepPatience);

    // A failed save says why, without a sentence of its own before it: whoever shows it puts theirs first.
    TaskRunner::run(machine.pause());
    try {
        // The folder Missing does not exist, so the save cannot create its file; the error must
        // name the folder and must not open with a sentence of its own.
        TaskRunner::run(machine.saveMachineStateTo(path(QStringLiteral("Missing/MachineState.bin")), VirtualMachine::SaveStart::keepPaused));
        ADD_FAILURE() << "a state was saved into a folder that does not exist";
    } catch (const VirtualizationError &error) {
        EXPECT_EQ(error.code(), VirtualizationError::Code::saveFailed);
        EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("could not be saved"))) << error.what();
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("Missing"))) << error.what();
    }
    TaskRunner::run(machine.resume());

    // Exactly one virtiofsd child is expected: the server for the single share.
    const QList<pid_t> servers = ownChildrenNamed("virtiofsd");
    ASSERT_EQ(servers.size(), 1);
    ASSERT_EQ(::kill(servers.first(), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !events.isEmpty(); }, stepPatience));
    ASSERT_EQ(events.size(), 1) << events.join(QLatin1Char('\n')).toStdString();
    // A killed server says nothing as it ends; what it noted when it started is no part of the news.
    EXPECT_EQ(events.first(), QStringLiteral("share 0 stopped: The server of the shared folder \"duvuzodovevav-shared\" ended (killed by a signal)."));
    EXPECT_EQ(machine.state(), State::running) << "QEMU runs on without the share";

    try {
        // Once the share's server has ended, this check refuses with notSupported.
        TaskRunner::run(machine.validateSaveMachineStateSupport(), stepPatience);
        ADD_FAILURE() << "a machine whose share lost its server was offered a save";
    } catch (const VirtualizationError &error) {
        EXPECT_EQ(error.code(), VirtualizationError::Code::notSupported);
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("its state cannot be saved"))) << error.what();
    }
    TaskRunner::run(machine.stop());
    // The stop is checked not to add a second event.
    EXPECT_EQ(events.size(), 1) << "stopping the machine is no further news: " << events.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(runtimeFolders().isEmpty());
}

/// What the largest memfd QEMU holds takes on the host: its shared guest memory.
quint64 sharedMemoryBytes(qint64 pid)
{
    // Looks through QEMU's open descriptors for links to memfds; stat follows each link, and
    // st_blocks counts 512-byte units actually allocated. Example: a 1 GiB memfd of which the
    // guest touched 20 MiB reports about 20 MiB, not 1 GiB. The largest memfd is taken as the
    // guest's memory.
    quint64 largest = 0;
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat status {
        };
        if (entry.symLinkTarget().startsWith(QLatin1String("/memfd:")) && ::stat(QFile::encodeName(entry.filePath()).constData(), &status) == 0)
            largest = std::max(largest, quint64(status.st_blocks) * 512);
    }
    return largest;
}

// The firmware touches a small part of the guest's memory; a save that read the rest would make the host allocate all of it.
TEST_F(QemuVirtualMachineTest, AMachineWithASharedFolderSavesOnlyTheMemoryItsGuestUsedAndRunsOnFromIt)
{
    const std::optional<VirtualMachineConfiguration> sharing = sharingConfiguration();
    if (!sharing)
        GTEST_SKIP() << "virtiofsd (built by scripts/dev.sh) or unshare (util-linux) is missing, or this host does not permit `unshare -Urm`";
    QemuVirtualMachine &machine = makeMachine(*sharing);
    TaskRunner::run(machine.start(), stepPatience);
    ASSERT_TRUE(waitForConsole(QStringLiteral("UEFI firmware"))) << consoleText().toStdString();
    TaskRunner::run(machine.pause());
    const quint64 before = sharedMemoryBytes(machine.processId());
    // Nonzero shows the guest's memory is a memfd; under half of the 1 GiB shows the firmware
    // touched little of it.
    ASSERT_GT(before, 0u) << "the guest's memory is shared";
    ASSERT_LT(before, gibibyte / 2);

    // The bounds below allow 64 * 2^20 = 67108864 bytes beyond the paused figure; a save that read
    // all of the memory would pass them.
    TaskRunner::run(machine.saveMachineStateTo(stateFile(), VirtualMachine::SaveStart::mayRunBriefly), stepPatience);
    EXPECT_LT(sharedMemoryBytes(machine.processId()), before + 64 * (quint64(1) << 20)) << "before the save: " << before;
    {
        const GuiThreadDiskAllowance measuring("the test measures the saved state it checks, as a worker would");
        // The state file's allocated size, not its length, is compared under the same bound.
        EXPECT_LT(FileMeasurements::allocatedSize(stateFile()), before + 64 * (quint64(1) << 20));
    }
    TaskRunner::run(machine.stop());

    // The restored firmware runs on from the memory it had: it reaches its shell.
    TaskRunner::run(machine.restoreMachineStateFrom(stateFile()), stepPatience);
    // The restored QEMU's memfd stays under the bound as well, so the restore did not touch all of
    // the memory either.
    EXPECT_LT(sharedMemoryBytes(machine.processId()), before + 64 * (quint64(1) << 20));
    TaskRunner::run(machine.resume());
    ASSERT_TRUE(waitForConsole(QStringLiteral("Shell>"))) << consoleText().toStdString();
    EXPECT_EQ(machine.state(), State::running);
    TaskRunner::run(machine.stop());
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char('\n')).toStdString();
}

// QEMU syncs nothing it writes: a state it wrote must be on the disk before it gets its name, whatever the machine.
TEST_F(QemuVirtualMachineTest, AStateIsWholeOnTheDiskOnceItsSaveReturnsForEitherKindOfMachine)
{
    QTemporaryDir work;
    PowerCutDisk disk(work.path());
    // The macro skips the test when disk cannot provide its folder.
    SKIP_WITHOUT_POWER_CUT_FOLDER(disk);
    const struct {
        const char *what;
        std::optional<VirtualMachineConfiguration> configuration;
    } machines[] = {{"an ordinary machine", configuration()}, {"a machine with a shared folder", sharingConfiguration()}};
    for (const auto &kind : machines) {
        SCOPED_TRACE(kind.what);
        if (!kind.configuration) {
            ADD_FAILURE() << "virtiofsd or `unshare -Urm` is missing here, so the state of a machine with shares cannot be saved";
            continue;
        }
        // &kind - machines is the element's index, 0 or 1, giving SavedState-0 and SavedState-1,
        // one folder per kind.
        const QString folder = disk.path() + QStringLiteral("/SavedState-") + QString::number(&kind - machines);
        ASSERT_TRUE(QDir().mkpath(folder));
        // On failure, unavailable() gives the reason, or an empty text when it has none.
        ASSERT_TRUE(disk.settle()) << disk.unavailable().value_or(QString()).toStdString();
        const QString state = folder + QStringLiteral("/MachineState.bin");

        QemuVirtualMachine &machine = makeMachine(*kind.configuration);
        TaskRunner::run(machine.start(), stepPatience);
        ASSERT_TRUE(waitForConsole(QStringLiteral("UEFI firmware"))) << consoleText().toStdString();
        TaskRunner::run(machine.pause());
        TaskRunner::run(machine.saveMachineStateTo(state, VirtualMachine::SaveStart::keepPaused), stepPatience);
        // The name the save gave it is made durable by its caller, as the application's save does.
        {
            const GuiThreadDiskAllowance caller("the test syncs the state's folder, as the application's save does");
            DiskSync::syncParentFolder(state);
        }
        // The digest is taken after the folder sync and before stop, and compared with the one
        // read after the power cut.
        const QByteArray saved = PowerCutDisk::dataDigest(state);
        TaskRunner::run(machine.stop());

        ASSERT_TRUE(disk.cutPower()) << disk.unavailable().value_or(QString()).toStdString();
        EXPECT_EQ(PowerCutDisk::dataDigest(state).toHex(), saved.toHex()) << "the state is not whole after a power cut";
    }
}

TEST_F(QemuVirtualMachineTest, AQemuThatRefusesToStartIsReportedWithWhatItSaid)
{
    VirtualMachineConfiguration bridged = configuration();
    // A bridge that does not exist on the host; QEMU is expected to refuse it at start with a
    // message naming it.
    bridged.networkDevices << NetworkDeviceConfiguration{BridgedNetworkDeviceAttachment{QStringLiteral("zovozu-none0")}, std::nullopt};
    QemuVirtualMachine &machine = makeMachine(bridged);
    try {
        TaskRunner::run(machine.start(), stepPatience);
        ADD_FAILURE() << "QEMU started on a bridge that does not exist";
    } catch (const VirtualizationError &error) {
        // A refused start is internalError, and the description carries QEMU's own words.
        EXPECT_EQ(error.code(), VirtualizationError::Code::internalError);
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("bridge"))) << error.what();
    }
    // A failed start leaves no process, no runtime folder and no signal.
    EXPECT_EQ(machine.state(), State::stopped);
    EXPECT_EQ(machine.processId(), 0);
    EXPECT_TRUE(runtimeFolders().isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(QemuVirtualMachineTest, AMissingROMIsNamedWithThePackageThatHoldsIt)
{
    // A stand-in for a QEMU whose option ROMs were never installed.
    const QString standIn = path(QStringLiteral("qemu-without-roms"));
    QFile script(standIn);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes one line to stderr and exits with 1, so start fails with that line as
    // QEMU's message.
    script.write("#!/bin/sh\necho 'qemu-system-aarch64: -device virtio-net-pci: failed to find romfile \"efi-virtio.rom\"' >&2\nexit 1\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    m_profile.qemuProgram = standIn;

    QemuVirtualMachine &machine = makeMachine(configuration());
    try {
        TaskRunner::run(machine.start(), stepPatience);
        ADD_FAILURE() << "a QEMU without its ROM started";
    } catch (const VirtualizationError &error) {
        // The machine maps the file efi-virtio.rom to its package and puts the advice first;
        // QEMU's own line follows after a newline.
        EXPECT_TRUE(error.localizedDescription().startsWith(
            QStringLiteral("QEMU cannot find the file efi-virtio.rom from the package ipxe-qemu. "
                           "Install it with: sudo apt install ipxe-qemu\n")))
            << error.what();
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("failed to find romfile"))) << error.what();
    }
    EXPECT_EQ(machine.state(), State::stopped);
}

TEST_F(QemuVirtualMachineTest, ADamagedStateFileFailsTheRestoreAndLeavesTheMachineStopped)
{
    QFile damaged(stateFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' are no saved state, so QEMU itself rejects the file during the restore.
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    QemuVirtualMachine &machine = makeMachine(configuration());
    try {
        TaskRunner::run(machine.restoreMachineStateFrom(stateFile()), stepPatience);
        ADD_FAILURE() << "a damaged state was restored";
    } catch (const VirtualizationError &error) {
        // savedStateRejected marks a state that QEMU read and refused.
        EXPECT_EQ(error.code(), VirtualizationError::Code::savedStateRejected) << "QEMU itself found the state unusable: " << error.what();
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("QEMU could not read the saved state: "))) << error.what();
    }
    EXPECT_EQ(machine.state(), State::stopped);
    EXPECT_EQ(machine.processId(), 0);
    EXPECT_TRUE(runtimeFolders().isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(QemuVirtualMachineTest, WithoutQemuStartingFailsWithTheInstallAdvice)
{
    // An empty QEMU path counts as no QEMU: start fails with notSupported and exactly the
    // profile's install advice.
    m_profile.qemuProgram.clear();
    QemuVirtualMachine &machine = makeMachine(configuration());
    try {
        TaskRunner::run(machine.start());
        ADD_FAILURE() << "started without QEMU";
    } catch (const VirtualizationError &error) {
        EXPECT_EQ(error.code(), VirtualizationError::Code::notSupported);
        EXPECT_EQ(error.localizedDescription(), HostProfile::qemuMissingAdvice());
    }
    EXPECT_EQ(machine.state(), State::stopped);
}

} // namespace
