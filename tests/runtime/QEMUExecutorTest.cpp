// SPDX-License-Identifier: MIT
#include "QEMUExecutor.h"

#include "../platform/virtualization/ProcessLiveness.h"
#include "EventLoopWait.h"
#include "FakeHumanMonitor.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "HeldWriteStep.h"
#include "LoggingService.h"
#include "InheritedFile.h"
#include "QtPrinters.h"
#include "RuntimeIntegrationHelpers.h"
#include "StoppedProcess.h"
#include "StrayDescriptor.h"
#include "TaskWaiter.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "TestFiles.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

namespace {

// Returns the whole file as UTF-8, or an empty string when it cannot be opened, so a missing log
// reads as empty instead of failing the helper.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Signal 0 sends nothing and only checks the id; an ended but unreaped child still counts as
// existing.
bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

/// A Windows bundle in a temporary home, run by /bin/sh scripts in place of QEMU.
class QEMUExecutorTest : public ::testing::Test
{
protected:
    QEMUExecutorTest()
    {
        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Guest.vm"));
        QDir().mkpath(m_bundle.bundleURL);
    }

    /// An executor that runs `script` with sh, recording every state and callback in `events`.
    std::unique_ptr<QEMUExecutor> shell(const QString &script, QEMUExecutor::Companions companions = {}, QString program = QStringLiteral("/bin/sh"))
    {
        // These tests fill Companions as a runtime folder, a TPM emulator program and files handed
        // to the child; the default has none of them.
        auto executor = std::make_unique<QEMUExecutor>(program, QStringList{QStringLiteral("-c"), script}, m_bundle, m_logging, companions);
        // Every callback is recorded as text so a test can compare the whole ordered sequence of
        // states, stops and errors in one assertion.
        executor->onStateChanged = [this](VMRuntimeState state) { events << QStringLiteral("state ") + toRaw(state); };
        executor->onStopped = [this] { events << QStringLiteral("stopped"); };
        executor->onError = [this](const VirtualMachineError &error) { events << QStringLiteral("error: ") + error.errorDescription(); };
        return executor;
    }

    // Builds paths inside the bundle folder, which is also the working directory of the scripts,
    // so their relative file names land here.
    QString inBundle(const QString &name) const { return m_bundle.bundleURL + QLatin1Char('/') + name; }
    // The bundle's own log and QEMU's output log are separate files under Logs.
    QString bundleLog() const { return WrittenLog::read(inBundle(QStringLiteral("Logs/duvuzodovevav.log"))); }
    QString qemuLog() const { return readAll(inBundle(QStringLiteral("Logs/qemu.log"))); }

    TemporaryHome m_home;
    LoggingService m_logging;
    VMBundle m_bundle;
    QStringList events;
};

// One row per way the script can end: status 0 ends as stopped, status 1 as error, and a SIGKILL
// as error reported with code 9.
TEST_F(QEMUExecutorTest, TheExitStatusDecidesHowTheRunEnds)
{
    const struct {
        QString script;
        QStringList ending;
    } cases[] = {
        {QStringLiteral("exit 0"), {QStringLiteral("state stopped"), QStringLiteral("stopped")}},
        {QStringLiteral("exit 1"),
         {QStringLiteral("state error"), QStringLiteral("error: The virtual machine encountered an error: QEMU exited with code 1")}},
        {QStringLiteral("kill -KILL $$"),
         {QStringLiteral("state error"), QStringLiteral("error: The virtual machine encountered an error: QEMU exited with code 9")}},
    };
    // The fixture is shared by every row, so events is cleared before each one.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.script.toStdString());
        events.clear();
        // Slow enough that the exit comes after the start has returned.
        const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("sleep 0.3; ") + testCase.script);
        // The spy both lets the test wait for the end and checks that processExited fires exactly
        // once.
        QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
        // start returns once QEMU is running, which the script's 0.3 s sleep keeps ahead of the
        // exit.
        ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
        EXPECT_EQ(executor->runtimeState(), VMRuntimeState::running);
        const std::optional<qint64> pid = executor->processIdentifier();
        ASSERT_TRUE(pid);
        // The log line carries the process id returned by processIdentifier, e.g. "(PID: 4242)".
        EXPECT_TRUE(bundleLog().contains(QStringLiteral("[QEMU] Started QEMU for Guest (PID: %1)").arg(*pid)));

        // QEMU may already have ended while the start was awaited.
        ASSERT_TRUE(!exited.isEmpty() || exited.wait(30000));
        // The complete sequence is starting, running, then the row's ending, with nothing else
        // between.
        EXPECT_EQ(events, QStringList({QStringLiteral("state starting"), QStringLiteral("state running")}) + testCase.ending);
        EXPECT_EQ(exited.count(), 1);
        // Once the exit is handled, no process id is reported any more.
        EXPECT_FALSE(executor->processIdentifier());
    }
}

// With no delay the script may exit before start returns; the start still succeeds and the error
// follows the running state instead of replacing it.
TEST_F(QEMUExecutorTest, AnExitDuringTheLaunchIsReportedAfterIt)
{
    const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("exit 3"));
    QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    // count() == 1 covers an exit already seen during the start, so wait is entered only when the
    // exit is still to come.
    ASSERT_TRUE(exited.count() == 1 || exited.wait(60000));
    EXPECT_EQ(events, (QStringList{QStringLiteral("state starting"), QStringLiteral("state running"), QStringLiteral("state error"),
                                   QStringLiteral("error: The virtual machine encountered an error: QEMU exited with code 3")}));
}

// The script prints QEMU's missing-ROM message; the error adds the ROM's name and the package that
// provides it after the exit code text.
TEST_F(QEMUExecutorTest, AMissingROMIsNamedWithItsPackage)
{
    const std::unique_ptr<QEMUExecutor> executor =
        shell(QStringLiteral("echo 'qemu-system-aarch64: -device virtio-net-pci,netdev=net0: failed to find romfile \"efi-virtio.rom\"'; exit 1"));
    QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    ASSERT_TRUE(exited.count() == 1 || exited.wait(60000));
    // value(size - 1) gives the last event, or an empty string when there are none, so the
    // comparison fails instead of reading out of range.
    EXPECT_EQ(events.value(events.size() - 1),
              QStringLiteral("error: The virtual machine encountered an error: QEMU exited with code 1. QEMU cannot find the file efi-virtio.rom from "
                             "the package ipxe-qemu. Install it with: sudo apt install ipxe-qemu"));
    // The raw message QEMU printed is still kept in qemu.log.
    EXPECT_TRUE(qemuLog().contains(QStringLiteral("failed to find romfile")));
}

// A second start on a running executor fails as invalidOperation and leaves it running; destroying
// the executor must end its process.
TEST_F(QEMUExecutorTest, ARunningExecutorRefusesAnotherStartAndEndsQEMUWhenItGoes)
{
    // exec makes sh become sleep, so the recorded id is the long-running process itself.
    std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("exec sleep 30"));
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    const qint64 pid = executor->processIdentifier().value_or(0);
    ASSERT_GT(pid, 0);

    const VirtualMachineError second = thrownVirtualMachineError(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    EXPECT_EQ(second.errorCase(), VirtualMachineError::Case::invalidOperation);
    EXPECT_EQ(second.detail(), QStringLiteral("VM is already running."));
    EXPECT_EQ(executor->runtimeState(), VMRuntimeState::running);

    executor.reset();
    EXPECT_FALSE(processExists(pid));
}


// stop asks for system_powerdown through the monitor socket, waits up to grace, and only then
// sends quit.
TEST_F(QEMUExecutorTest, StopAsksTheGuestToPowerDownThenQEMUToQuitAndEndsAsStopped)
{
    // The guest shuts down when asked, however long a busy host makes that take; then a guest that ignores
    // the power button, whose short grace passes, so QEMU is told to quit.
    const struct {
        // The monitor command that makes the script exit.
        QByteArray ending;
        // The time stop waits for the guest before sending quit.
        std::chrono::milliseconds grace;
    } cases[] = {
        {QByteArrayLiteral("system_powerdown"), QEMUExecutor::powerdownGrace},
        {QByteArrayLiteral("quit"), std::chrono::milliseconds(300)},
    };
    // The first row exits on system_powerdown within the full product grace; the second exits only
    // on quit after a 300 ms grace.
    for (const auto &[ending, grace] : cases) {
        SCOPED_TRACE(ending.toStdString());
        events.clear();
        QFile::remove(inBundle(QStringLiteral("ended")));
        // The fake monitor listens on the bundle's qemu-monitor.sock and records every command it
        // receives; the callback creates "ended" only for the row's ending command.
        FakeHumanMonitor monitor(inBundle(QStringLiteral("qemu-monitor.sock")), [&](const QByteArray &command) {
            if (command == ending)
                QFile(inBundle(QStringLiteral("ended"))).open(QIODevice::WriteOnly);
        });
        const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("while [ ! -e ended ]; do sleep 0.05; done"));
        ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
        // stop returns only after the process has ended, which is why the id is already cleared
        // and the events complete right after.
        ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->stop(grace); }).failure);
        // In the quit row the ignored system_powerdown is sent first, so both commands appear in
        // that order.
        const QStringList expected = ending == "quit" ? QStringList{QStringLiteral("system_powerdown"), QStringLiteral("quit")}
                                                      : QStringList{QStringLiteral("system_powerdown")};
        EXPECT_EQ(monitor.commands, expected);
        EXPECT_FALSE(executor->processIdentifier());
        // mid(2) skips starting and running; an end asked for by stop counts as stopped, never as
        // an error.
        EXPECT_EQ(events.mid(2), (QStringList{QStringLiteral("state stopped"), QStringLiteral("stopped")}));
        // The socket file is removed so the next row's monitor can listen at the same path.
        QFile::remove(inBundle(QStringLiteral("qemu-monitor.sock")));
    }
}

// With no monitor listening, stop ends the process by a signal within 100 ms, and that exit is
// reported as stopped instead of as a crash.
TEST_F(QEMUExecutorTest, StopWithoutAMonitorTerminatesQEMUAndIsNoError)
{
    const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("exec sleep 30"));
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->stop(std::chrono::milliseconds(100)); }).failure);
    EXPECT_FALSE(executor->processIdentifier());
    EXPECT_EQ(executor->runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(events.mid(2), (QStringList{QStringLiteral("state stopped"), QStringLiteral("stopped")})) << "the signal was ours, not a crash";
    // A second stop on a stopped executor succeeds and has nothing to do.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->stop(std::chrono::milliseconds(100)); }).failure) << "a second stop has nothing to do";
}

// A program that cannot be launched makes start throw runtimeError; the state ends as error, but
// onError stays silent because the caller gets the failure.
TEST_F(QEMUExecutorTest, ALaunchThatFailsEndsInTheErrorStateWithoutCallingOnError)
{
    const std::unique_ptr<QEMUExecutor> executor = shell({}, {}, m_home.path() + QStringLiteral("/no-such-qemu"));
    const VirtualMachineError error = thrownVirtualMachineError(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::runtimeError);
    EXPECT_TRUE(error.detail().startsWith(QStringLiteral("Failed to start QEMU: "))) << error.detail().toStdString();
    // 22 is the length of the "Failed to start QEMU: " prefix, so a longer detail proves a cause
    // was appended.
    EXPECT_GT(error.detail().size(), 22);
    EXPECT_EQ(events, (QStringList{QStringLiteral("state starting"), QStringLiteral("state error")}));
    EXPECT_EQ(executor->runtimeState(), VMRuntimeState::error);
    // The "Started QEMU" line is written only for a process that actually ran.
    EXPECT_FALSE(bundleLog().contains(QStringLiteral("Started QEMU")));
}

// 2 MiB of output: if the executor left the pipe unread the script would block and never exit, so
// reaching the exit shows the output was drained.
TEST_F(QEMUExecutorTest, OutputIsDrainedIntoTheBundlesLogSoQEMUNeverBlocks)
{
    // Far more than a pipe holds: unread, the script would block on its first 64 KiB.
    const std::unique_ptr<QEMUExecutor> executor =
        shell(QStringLiteral("pwd; head -c 2097152 /dev/zero | tr '\\0' x; echo; echo finished >&2"));
    QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    ASSERT_TRUE(exited.count() == 1 || exited.wait(60000));

    EXPECT_EQ(executor->runtimeState(), VMRuntimeState::stopped);
    const QString log = qemuLog();
    // Expected lines: the logged command line, the pwd output, the 2097152 x characters, then
    // "finished" from stderr.
    const QStringList lines = log.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    // The logged command is shell-quoted: each single quote inside the script becomes '\'' within
    // the quoted argument.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" /bin/sh -c 'pwd; head -c 2097152 /dev/zero | tr '\\''\\0'\\'' x; echo; echo finished >&2'")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], m_bundle.bundleURL); // QEMU runs in the bundle folder
    // head copies exactly 2097152 zero bytes and tr turns each into x, so the line length proves
    // nothing was lost.
    EXPECT_EQ(lines[2].size(), 2097152);
    // stderr goes into the same log as stdout.
    EXPECT_TRUE(log.endsWith(QStringLiteral("finished\n")));
    EXPECT_EQ(executor->logFilePath(), inBundle(QStringLiteral("Logs/qemu.log")));
}

// The runtime folder handed as a companion exists with mode 700 while the script runs and is
// removed after the exit.
TEST_F(QEMUExecutorTest, TheRuntimeFolderIsPrivateWhileQEMURuns)
{
    const QString folder = m_home.path() + QStringLiteral("/run/") + m_bundle.id().toString(QUuid::WithoutBraces);
    // stat runs inside the child, so it sees the folder as QEMU would; its output lands in
    // qemu.log.
    const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("stat -c 'mode %a' '%1'").arg(folder), {folder, std::nullopt, {}});
    QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    ASSERT_TRUE(exited.count() == 1 || exited.wait(60000));
    EXPECT_TRUE(qemuLog().contains(QStringLiteral("\nmode 700\n"))) << qemuLog().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(QEMUExecutorTest, AStartFromTheEventLoopMakesAndRemovesItsFoldersOffTheGuiThread)
{
    // The suite fails on any disk change of the GUI thread: the Logs folder, the runtime folder, swtpm's state
    // folder and stale socket, and the runtime folder's removal when the launch fails.
    struct Case {
        const char *name;
        std::optional<QString> tpmEmulator;
        QString program;
        bool starts;
    };
    // A normal run, a TPM emulator that exits at once, and a program that cannot be launched; only
    // the first start succeeds.
    const QList<Case> cases{
        {"QEMU runs and exits", std::nullopt, QStringLiteral("/bin/sh"), true},
        {"swtpm exits at once", QStringLiteral("/bin/false"), QStringLiteral("/bin/sh"), false},
        {"QEMU cannot be launched", std::nullopt, m_home.path() + QStringLiteral("/no-such-qemu"), false},
    };
    for (const Case &tried : cases) {
        SCOPED_TRACE(tried.name);
        // A separate runtime folder per row, named from the case with spaces turned into dashes,
        // e.g. "run/QEMU-runs-and-exits".
        const QString folder = m_home.path() + QStringLiteral("/run/") + QString::fromUtf8(tried.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("true"), {folder, tried.tpmEmulator, {}}, tried.program);
        QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
        const TaskOutcome<void> outcome = outcomeFromEventLoop([&] { return executor->start(); });
        // starts is true exactly when the outcome carries no failure.
        EXPECT_EQ(!outcome.failure, tried.starts);
        if (tried.starts)
            ASSERT_TRUE(exited.count() == 1 || exited.wait(60000));
        EXPECT_FALSE(QFileInfo::exists(folder)) << "the runtime folder is gone once the run ended or the start failed";
        // The Logs folder is made even for a start that fails.
        EXPECT_TRUE(QFileInfo(inBundle(QStringLiteral("Logs"))).isDir());
    }
}

// A descriptor left open in the test process must reach neither QEMU nor swtpm, while the handed
// disk must reach QEMU at its pathInChild.
TEST_F(QEMUExecutorTest, QEMUAndSwtpmHoldOnlyTheDescriptorsTheyAreHanded)
{
    const StrayDescriptor stray;
    TestFiles::write(inBundle(QStringLiteral("disk")), "disk content");
    // Opening the disk on the GUI thread would otherwise trip the suite's disk-change check, so
    // the open is explicitly allowed.
    const auto disk = [&] {
        const GuiThreadDiskAllowance setUp("the test opens the file the engine hands over, as the start's worker does");
        return std::make_shared<const InheritedFile>(InheritedFile::open(inBundle(QStringLiteral("disk")), InheritedFile::Access::readOnly));
    }();
    const std::unique_ptr<QEMUExecutor> executor =
        shell(QString::fromUtf8(stray.probe()) + QStringLiteral("; cat ") + disk->pathInChild(), {{}, std::nullopt, {disk}});
    QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    ASSERT_TRUE(exited.count() == 1 || exited.wait(60000));
    EXPECT_TRUE(qemuLog().contains(stray.notHeld() + QStringLiteral("disk content"))) << qemuLog().toStdString();

    // swtpm's output goes to its own log; one that ends at once fails the launch.
    const QString swtpm = m_home.path() + QStringLiteral("/swtpm");
    StrayDescriptor::writeScript(swtpm, stray.probe());
    const std::unique_ptr<QEMUExecutor> withSwtpm = shell(QStringLiteral("true"), {{}, swtpm, {}});
    ASSERT_TRUE(outcomeFromEventLoop([&] { return withSwtpm->start(); }).failure);
    const QString swtpmLog = readAll(inBundle(QStringLiteral("Logs/swtpm.log")));
    EXPECT_TRUE(swtpmLog.contains(stray.notHeld())) << swtpmLog.toStdString();
}

TEST_F(QEMUExecutorTest, ATPMEmulatorThatFailsStopsTheLaunchBeforeQEMU)
{
    // /bin/false as swtpm exits at once, so the launch stops before QEMU: state goes from starting
    // to error and qemu-ran never appears.
    const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("touch qemu-ran"), {{}, QStringLiteral("/bin/false"), {}});
    EXPECT_EQ(thrownVirtualMachineError(outcomeFromEventLoop([&] { return executor->start(); }).failure).errorDescription(),
              QStringLiteral("The virtual machine encountered an error: Failed to start the TPM emulator: "
                             "swtpm exited before it served tpm.sock (see Logs/swtpm.log). Press Stop, then start the VM again."));
    EXPECT_EQ(events, (QStringList{QStringLiteral("state starting"), QStringLiteral("state error")}));
    EXPECT_FALSE(QFileInfo::exists(inBundle(QStringLiteral("qemu-ran"))));
}

// A stop while the start waits on swtpm must end swtpm, never launch QEMU, and make the pending
// start fail as stopped.
TEST_F(QEMUExecutorTest, AStopDuringTheStartEndsSwtpmAndQEMUAndTheStartAsStopped)
{
    // Each stand-in swtpm notes its process id and never serves tpm.sock, as one that hangs or spins.
    const QString pidFile = inBundle(QStringLiteral("swtpm.pid"));
    const struct {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"a TPM emulator that sleeps", "exec sleep 600"},
        {"a TPM emulator that spins", "while :; do :; done"},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.what);
        events.clear();
        QFile::remove(pidFile);
        const QString swtpm = m_home.path() + QStringLiteral("/swtpm");
        // The pid file is written with a relative path, so it lands in the bundle folder where
        // swtpm is started.
        StrayDescriptor::writeScript(swtpm, "echo $$ > swtpm.pid\n" + example.body);
        const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("touch qemu-ran; exec sleep 600"), {{}, swtpm, {}});

        // The start is left pending instead of awaited, so stop can be called while it still waits
        // on swtpm.
        QCoro::Task<> start = RuntimeIntegration::startedFromEventLoop([&] { return executor->start(); });
        // A non-empty pid file shows swtpm is running before the stop is sent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0; }, 30000)) << "swtpm never ran";
        const qint64 swtpmPid = readAll(pidFile).trimmed().toLongLong();

        bool startEndedFirst = false;
        // Connected only now, so the flag records the start ending while stop is in progress.
        QObject::connect(executor.get(), &QEMUExecutor::startEnded, [&] { startEndedFirst = true; });
        outcomeFromEventLoop([&] { return executor->stop(); }).get();
        EXPECT_TRUE(startEndedFirst) << "the stop returned while the start went on";

        // The pending start is awaited only after stop returned, and fails with the
        // stopped-before-starting detail.
        const VirtualMachineError error = thrownVirtualMachineError(outcomeFromEventLoop([&] { return std::move(start); }).failure);
        EXPECT_EQ(error.detail(), QStringLiteral("The VM was stopped before it finished starting."));
        // There is never a running state and no error event: starting goes straight to stopped.
        EXPECT_EQ(events, (QStringList{QStringLiteral("state starting"), QStringLiteral("state stopped")}));
        EXPECT_EQ(executor->runtimeState(), VMRuntimeState::stopped);
        EXPECT_FALSE(processExists(swtpmPid)) << "swtpm still runs";
        EXPECT_FALSE(executor->tpmEmulatorProcessIdentifier());
        EXPECT_FALSE(executor->processIdentifier());
        EXPECT_FALSE(QFileInfo::exists(inBundle(QStringLiteral("qemu-ran")))) << "QEMU was started after the stop";
    }
}

// A stop while the start's worker is blocked making the runtime folder's parent must end the start
// without waiting for the disk.
TEST_F(QEMUExecutorTest, AStopWhileTheStartsFoldersWaitOnAStalledDiskEndsTheStartAtOnce)
{
    // The runtime folder's parent is made on a worker; the disk holds that step until it is released.
    const QString folder = m_home.path() + QStringLiteral("/run/stalled/") + m_bundle.id().toString(QUuid::WithoutBraces);
    const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("touch qemu-ran; exec sleep 600"), {folder, std::nullopt, {}});
    // Holds the disk step under run/ so the start's worker blocks there until release().
    HeldWriteStep disk(HeldWriteStep::under(m_home.path() + QStringLiteral("/run")), 0, std::chrono::minutes(1));
    QCoro::Task<> start = RuntimeIntegration::startedFromEventLoop([&] { return executor->start(); });
    // Waits until the worker has reached the held step, so the stop really arrives in the middle
    // of it.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return disk.reached(); }));

    bool startEndedFirst = false;
    QObject::connect(executor.get(), &QEMUExecutor::startEnded, [&] { startEndedFirst = true; });
    outcomeFromEventLoop([&] { return executor->stop(); }).get();
    EXPECT_TRUE(startEndedFirst) << "the stop returned while the start went on";
    // releasedItself is false, so the hold was still in place when stop returned, meaning stop did
    // not wait for it.
    EXPECT_FALSE(disk.releasedItself()) << "the stop waited for the disk";
    const VirtualMachineError error = thrownVirtualMachineError(outcomeFromEventLoop([&] { return std::move(start); }).failure);
    EXPECT_EQ(error.detail(), QStringLiteral("The VM was stopped before it finished starting."));
    EXPECT_EQ(executor->runtimeState(), VMRuntimeState::stopped);

    // Once the disk answers, the folder made too late goes, and QEMU never ran.
    disk.release();
    // After release the worker finishes making the folder, and the executor must then remove it.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return !QFileInfo::exists(folder); })) << "the late runtime folder stayed";
    EXPECT_FALSE(QFileInfo::exists(inBundle(QStringLiteral("qemu-ran")))) << "QEMU was started after the stop";
}

// Uses the real swtpm only when installed; the script ends with status 0 only if tpm.sock is a
// socket, so a stopped end proves the socket was served before QEMU ran.
TEST_F(QEMUExecutorTest, SwtpmServesTheSocketBeforeQEMUStartsAndEndsWithIt)
{
    const QString swtpm = QStringLiteral("/usr/bin/swtpm");
    if (!QFileInfo(swtpm).isExecutable())
        GTEST_SKIP() << "swtpm is not installed";
    // A stale socket from an earlier run must not count as served.
    QFile(inBundle(QStringLiteral("tpm.sock"))).open(QIODevice::WriteOnly);

    // test -S fails on the stale regular file, which would end the run as error.
    const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("test -S tpm.sock && sleep 0.3"), {{}, swtpm, {}});
    std::optional<qint64> swtpmPid;
    // Replaces the fixture's state callback to capture swtpm's id at the running state, when it
    // must still be alive.
    executor->onStateChanged = [&](VMRuntimeState state) {
        if (state == VMRuntimeState::running)
            swtpmPid = executor->tpmEmulatorProcessIdentifier();
    };
    QSignalSpy exited(executor.get(), &QEMUExecutor::processExited);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    ASSERT_TRUE(swtpmPid);
    EXPECT_TRUE(processExists(*swtpmPid));
    // QEMU may already have ended while the start was awaited.
    ASSERT_TRUE(!exited.isEmpty() || exited.wait(30000));

    EXPECT_EQ(executor->runtimeState(), VMRuntimeState::stopped); // the script found the socket
    // swtpm ends together with QEMU, and its id is cleared.
    EXPECT_FALSE(executor->tpmEmulatorProcessIdentifier());
    EXPECT_FALSE(processExists(*swtpmPid));
    // swtpm's state folder TPM is made in the bundle.
    EXPECT_TRUE(QFileInfo(inBundle(QStringLiteral("TPM"))).isDir());
}

// A Windows guest whose swtpm stalls once it runs cannot power down: its Stop asks QEMU to quit without waiting for the
// guest, and ends QEMU and every process of swtpm, what swtpm started included; the VM is then stopped.
TEST_F(QEMUExecutorTest, AStopBesideAStalledTPMEmulatorEndsQEMUAndAllOfSwtpmAsStopped)
{
    // The stand-in swtpm starts a child of its own, serves tpm.sock and then stops, as one that hangs after the start.
    const QString swtpm = QStringLiteral(STALLING_SWTPM_PROGRAM);
    // QEMU ends when told to quit; the guest never powers down, waiting for its TPM.
    FakeHumanMonitor monitor(inBundle(QStringLiteral("qemu-monitor.sock")), [&](const QByteArray &command) {
        if (command == "quit")
            QFile(inBundle(QStringLiteral("ended"))).open(QIODevice::WriteOnly);
    });
    // The script exits only once "ended" exists, which the monitor creates on quit.
    const std::unique_ptr<QEMUExecutor> executor = shell(QStringLiteral("while [ ! -e ended ]; do sleep 0.05; done"), {{}, swtpm, {}});
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->start(); }).failure);
    const qint64 swtpmPid = readAll(inBundle(QStringLiteral("swtpm.pid"))).trimmed().toLongLong();
    const qint64 childPid = readAll(inBundle(QStringLiteral("swtpm-child.pid"))).trimmed().toLongLong();
    ASSERT_GT(swtpmPid, 0);
    ASSERT_GT(childPid, 0);
    // Waits until swtpm is in the stopped process state, which is the stall the stop must cope
    // with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return StoppedProcess::isStopped(swtpmPid); }, 60000)) << "swtpm never stopped";

    // The product's minute for the guest to power down, made endless: only the stalled swtpm can cut it short.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return executor->stop(std::chrono::hours(24)); }).failure);
    // Only quit is sent: with swtpm stalled, no system_powerdown is tried.
    EXPECT_EQ(monitor.commands, QStringList{QStringLiteral("quit")});
    EXPECT_EQ(executor->runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(events.mid(2), (QStringList{QStringLiteral("state stopped"), QStringLiteral("stopped")}));
    EXPECT_FALSE(executor->processIdentifier());
    // Both swtpm and its child must end; polled up to a minute since their ends may come after
    // stop returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processLives(swtpmPid) && !processLives(childPid); }, 60000))
        << "a process of swtpm outlived the stop";
    QFile::remove(inBundle(QStringLiteral("qemu-monitor.sock")));
}

} // namespace
