// SPDX-License-Identifier: MIT
#include "QemuVirtualMachine.h"

#include "EventLoopWait.h"
#include "HeldWriteStep.h"
#include "ProcessLiveness.h"
#include "QtPrinters.h"
#include "StoppedProcess.h"
#include "TaskRunner.h"
#include "VirtualMachineError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

/*
 * The start of a machine whose QEMU never opens its monitor, or is held up
 * once it has, driven against the stand-in QEMU told to sleep, to spin or
 * to stop, and against stand-in servers of the shared folders that stop;
 * and the stop of a running machine whose server has stopped.
 */
namespace {

using State = VirtualMachine::State;

class QemuMachineStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("run"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Logs"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Shared"))));
        for (const QString &file : {QStringLiteral("EFIVariableStore.bin"), QStringLiteral("Disk.img"), QStringLiteral("firmware.fd")}) {
            QFile empty(path(file));
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        m_profile.qemuProgram = QStringLiteral(FAKE_QEMU_PROGRAM);
        m_profile.firmwareCodePath = path(QStringLiteral("firmware.fd"));
        m_profile.runtimeDirectory = path(QStringLiteral("run"));
        // A stand-in server of the shared folders that makes its socket and serves from a child, as virtiofsd does.
        m_profile.unshareProgram = script(QStringLiteral("unshare"), ": > \"$8\"\nsleep 600 &\nwait\n");
        m_profile.virtiofsdProgram = script(QStringLiteral("virtiofsd"), "exit 0\n");
    }

    void TearDown() override
    {
        for (const char *name : {"FAKE_QEMU_NO_MONITOR", "FAKE_QEMU_NO_GREETING", "FAKE_QEMU_STOP_AT", "FAKE_QEMU_WORK_BEFORE_GREETING",
                                 "FAKE_QEMU_QUIT_WAITS"})
            qunsetenv(name);
    }

    QString path(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    QString script(const QString &name, const QByteArray &body) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file.fileName();
    }

    VirtualMachineConfiguration configuration(bool shares) const
    {
        VirtualMachineConfiguration configuration;
        configuration.bootLoader = EFIBootLoader{EFIVariableStore(path(QStringLiteral("EFIVariableStore.bin")))};
        configuration.cpuCount = 2;
        configuration.memorySize = quint64(1) << 30;
        configuration.storageDevices << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::virtioBlock, {path(QStringLiteral("Disk.img"))}};
        if (shares) {
            MultipleDirectoryShare share;
            share.insert(QStringLiteral("Shared"), {path(QStringLiteral("Shared")), false});
            configuration.directorySharingDevices << VirtioFileSystemDeviceConfiguration{QStringLiteral("shared"), share};
        }
        return configuration;
    }

    struct Stuck {
        const char *name;
        const char *mode;
        bool shares;
    };
    static constexpr Stuck stuckCases[] = {{"sleeps", "sleep", false}, {"spins", "spin", false}, {"sleeps, with a shared folder", "sleep", true}};

    QTemporaryDir m_directory;
    HostProfile m_profile;
};

/// A start left to run while the test goes on; how it ended once it has.
class StartUnderWay
{
public:
    /// Begun from the test, as the other tests of this layer begin their operations: the run's files are the caller's business.
    explicit StartUnderWay(QemuVirtualMachine &machine)
        : m_task(watch(machine.start(), m_outcome))
    {
    }
    bool ended() const { return m_outcome->ended; }
    /// What the start threw, once it has ended.
    std::optional<VirtualizationError> failure() const
    {
        EXPECT_TRUE(EventLoopWait::waitUntil([this] { return m_outcome->ended; }));
        return m_outcome->failure;
    }

private:
    struct Outcome {
        bool ended = false;
        std::optional<VirtualizationError> failure;
    };
    static QCoro::Task<> watch(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
    {
        try {
            co_await std::move(task);
        } catch (const VirtualizationError &error) {
            outcome->failure = error;
        }
        outcome->ended = true;
    }

    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
    QCoro::Task<> m_task;
};

TEST_F(QemuMachineStartTest, AStopEndsAStartWhoseQemuNeverOpensItsMonitorAtOnce)
{
    for (const Stuck &stuck : stuckCases) {
        SCOPED_TRACE(stuck.name);
        qputenv("FAKE_QEMU_NO_MONITOR", stuck.mode);
        QemuVirtualMachine machine(configuration(stuck.shares), m_profile, path(QStringLiteral("Logs")));
        StartUnderWay start(machine);
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return machine.processId() > 0 || start.ended(); }));
        ASSERT_FALSE(start.ended()) << "the stand-in QEMU was meant to hold the start";
        const qint64 qemu = machine.processId();

        // The limit of its monitor's opening is the product's own: only the stop can end the start this soon.
        TaskRunner::run(machine.stop(), 20s);
        EXPECT_TRUE(start.ended()) << "the stop returned before the start ended";
        const std::optional<VirtualizationError> failure = start.failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), VirtualizationError::Code::operationCancelled);
        EXPECT_EQ(failure->localizedDescription(), QStringLiteral("The VM was stopped before it finished starting."));
        EXPECT_EQ(machine.state(), State::stopped);
        EXPECT_FALSE(processLives(qemu));
        EXPECT_TRUE(childrenOfThisProcess().isEmpty());
    }
}

TEST_F(QemuMachineStartTest, AStartWhoseQemuNeverOpensItsMonitorEndsByItselfWithinTheAnswerLimit)
{
    for (const Stuck &stuck : stuckCases) {
        SCOPED_TRACE(stuck.name);
        qputenv("FAKE_QEMU_NO_MONITOR", stuck.mode);
        QemuVirtualMachine machine(configuration(stuck.shares), m_profile, path(QStringLiteral("Logs")));
        // The product's 30 seconds, made short: the start then has under 1 s, and the rest to be ended in.
        machine.setAnswerLimit(1200ms);
        StartUnderWay start(machine);
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return machine.processId() > 0 || start.ended(); }));
        const qint64 qemu = machine.processId();
        const std::optional<VirtualizationError> failure = start.failure();
        ASSERT_TRUE(failure);
        // The words a user reads behind the failure's lead-in: what did not answer, once, and no file of the run's private
        // folder; QEMU's log names its monitor's socket with the rest of its command line.
        EXPECT_EQ(failure->localizedDescription(), QStringLiteral("QEMU did not open its monitor within 1 seconds. Press Stop, then start the VM again."));
        QFile qemuLog(path(QStringLiteral("Logs/qemu.log")));
        ASSERT_TRUE(qemuLog.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(qemuLog.readAll());
        EXPECT_TRUE(log.contains(QStringLiteral("path=") + m_profile.runtimeDirectory + QLatin1Char('/'))) << log.toStdString();
        EXPECT_EQ(machine.state(), State::stopped);
        EXPECT_FALSE(processLives(qemu));
        EXPECT_TRUE(childrenOfThisProcess().isEmpty());
    }
}

// The limit holds from the start's beginning: files made on a disk that stalls end the start by itself at the limit,
// or at once at a stop, and QEMU never runs.
TEST_F(QemuMachineStartTest, AStartWhoseFilesWaitOnAStalledDiskEndsAtTheLimitOrAtOnceAtAStop)
{
    for (const bool pressStop : {false, true}) {
        SCOPED_TRACE(pressStop ? "stopped" : "left alone");
        QemuVirtualMachine machine(configuration(false), m_profile, path(QStringLiteral("Logs")));
        // The product's 30 seconds, made short.
        machine.setAnswerLimit(1200ms);
        HeldWriteStep disk(HeldWriteStep::under(path(QStringLiteral("Logs"))), 0, std::chrono::minutes(1));
        StartUnderWay start(machine);
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return disk.reached() || start.ended(); }));
        if (pressStop)
            TaskRunner::run(machine.stop(), 20s);
        const std::optional<VirtualizationError> failure = start.failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->localizedDescription(),
                  pressStop ? QStringLiteral("The VM was stopped before it finished starting.")
                            : QStringLiteral("The VM did not finish starting within 2 seconds. Its files were still being prepared. Press Stop, "
                                             "then start the VM again."));
        EXPECT_FALSE(disk.releasedItself()) << "the start waited for the disk";
        EXPECT_EQ(machine.state(), State::stopped);
        disk.release();
        EXPECT_EQ(machine.processId(), 0);
        EXPECT_TRUE(childrenOfThisProcess().isEmpty()) << "a process of the start was left";
    }
}

// Whatever ends a launch, the VM is then shown failed with Stop alone on offer: the sentence says what to press, after
// QEMU's own last words.
TEST_F(QemuMachineStartTest, AStartWhoseQemuGivesUpSaysWhatToPressAfterItsLastWords)
{
    qputenv("FAKE_QEMU_NO_MONITOR", "exit");
    QemuVirtualMachine machine(configuration(false), m_profile, path(QStringLiteral("Logs")));
    StartUnderWay start(machine);
    const std::optional<VirtualizationError> failure = start.failure();
    ASSERT_TRUE(failure);
    const QString sentence = failure->localizedDescription();
    EXPECT_TRUE(sentence.contains(QStringLiteral("Could not open 'Disk.img'"))) << sentence.toStdString();
    EXPECT_TRUE(sentence.endsWith(QStringLiteral(". Press Stop, then start the VM again."))) << sentence.toStdString();
    EXPECT_EQ(sentence.count(QStringLiteral("Press Stop")), 1) << sentence.toStdString();
    // The window puts its own words first, and names the VM once.
    const QString banner = VirtualMachineError(VirtualMachineError::Case::runtimeError, sentence).errorDescription();
    EXPECT_EQ(banner.count(QStringLiteral("virtual machine"), Qt::CaseInsensitive), 1) << banner.toStdString();
    EXPECT_EQ(machine.state(), State::stopped);
    EXPECT_TRUE(childrenOfThisProcess().isEmpty());
}

// One limit holds for the whole start: QEMU that stops or waits once it has opened its monitor, or a server of the
// shared folders that stops (all of it, or one of its processes), ends the start by itself, every process ended, with
// words that name what did not answer and say what to press.
TEST_F(QemuMachineStartTest, AStartHeldUpAfterQemuOpensItsMonitorEndsByItselfWithinTheAnswerLimit)
{
    const QString within = QStringLiteral("The VM did not finish starting within 3 seconds. ");
    const QString press = QStringLiteral(" Press Stop, then start the VM again.");
    const QString serverStopped
        = QStringLiteral("The server of the VM's shared folders stopped answering, so QEMU, which waits for it, is ended.") + press;
    const struct {
        const char *name;
        const char *variable;
        const char *value;
        /// The stand-in server's script once it has made its socket; none: no shared folder.
        const char *server;
        QString sentence;
    } cases[] = {
        {"QEMU stops at its first command", "FAKE_QEMU_STOP_AT", "qmp_capabilities", nullptr,
         within + QStringLiteral("QEMU stopped answering, so it is ended.") + press},
        {"QEMU never greets, and waits for nothing to be seen", "FAKE_QEMU_NO_GREETING", "1", nullptr,
         within + QStringLiteral("QEMU did not answer, so it is ended.") + press},
        {"the whole server stopped", "FAKE_QEMU_NO_GREETING", "1", "sleep 600 &\nkill -STOP 0\nwait\n", within + serverStopped},
        {"one process of the server stopped", "FAKE_QEMU_NO_GREETING", "1", "sleep 600 &\nkill -STOP $$\nwait\n", within + serverStopped},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.name);
        qputenv(example.variable, example.value);
        if (example.server)
            m_profile.unshareProgram = script(QStringLiteral("unshare-stops"), QByteArray(": > \"$8\"\n") + example.server);
        QemuVirtualMachine machine(configuration(example.server != nullptr), m_profile, path(QStringLiteral("Logs")));
        // The product's 30 seconds, made short.
        machine.setAnswerLimit(2400ms);
        StartUnderWay start(machine);
        const std::optional<VirtualizationError> failure = start.failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->localizedDescription(), example.sentence);
        EXPECT_EQ(machine.state(), State::stopped);
        EXPECT_EQ(machine.processId(), 0);
        EXPECT_TRUE(childrenOfThisProcess().isEmpty()) << "a process of the start was left";
        qunsetenv(example.variable);
    }
}

// A start that is slow but moves is no start that hangs: QEMU that works on past the limit before it greets is waited for.
TEST_F(QemuMachineStartTest, AStartThatKeepsMovingPastTheLimitIsNotCutShort)
{
    qputenv("FAKE_QEMU_WORK_BEFORE_GREETING", "7000");
    QemuVirtualMachine machine(configuration(false), m_profile, path(QStringLiteral("Logs")));
    machine.setAnswerLimit(3000ms);
    StartUnderWay start(machine);
    EXPECT_FALSE(start.failure()) << start.failure()->localizedDescription().toStdString();
    EXPECT_EQ(machine.state(), State::running);
    TaskRunner::run(machine.stop(), 20s);
    EXPECT_TRUE(childrenOfThisProcess().isEmpty());
}

// Once a process of a running machine's shared folders' server has stopped (all of it, the process that serves, or the
// one it was started as), nothing of the run ends by itself: QEMU waits on that server as it quits, and a stopped
// process never ends. The stop waits for neither, however long a grace it gives them (here endless), and ends QEMU and
// every process of the server; the machine is stopped.
TEST_F(QemuMachineStartTest, AStopBesideAStalledShareServerEndsQemuAndAllOfTheServer)
{
    qputenv("FAKE_QEMU_QUIT_WAITS", "1");
    const QByteArray serverFile = QFile::encodeName(path(QStringLiteral("server.pid")));
    const QByteArray servingFile = QFile::encodeName(path(QStringLiteral("serving.pid")));
    // The stand-in server serves from a child of its own, as virtiofsd does, and never ends by itself.
    m_profile.unshareProgram = script(QStringLiteral("unshare-serves"),
                                      "echo $$ > '" + serverFile + "'\nsleep 600 &\necho $! > '" + servingFile + "'\n: > \"$8\"\nwait\n");
    const auto processIn = [](const QByteArray &file) {
        QFile pid(QFile::decodeName(file));
        return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
    };
    enum class Stopped { wholeServer, servingProcess, startedProcess };
    const struct {
        const char *name;
        Stopped stopped;
    } cases[] = {
        {"all of the server stopped", Stopped::wholeServer},
        {"only the process that serves stopped", Stopped::servingProcess},
        {"only the process it was started as stopped", Stopped::startedProcess},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.name);
        QemuVirtualMachine machine(configuration(true), m_profile, path(QStringLiteral("Logs")));
        machine.setStopGrace(std::chrono::hours(24));
        StartUnderWay start(machine);
        ASSERT_FALSE(start.failure()) << start.failure()->localizedDescription().toStdString();
        ASSERT_EQ(machine.state(), State::running);
        const qint64 qemu = machine.processId();
        const qint64 server = processIn(serverFile);
        const qint64 serving = processIn(servingFile);
        ASSERT_GT(server, 0);
        ASSERT_GT(serving, 0);
        const qint64 stopped = example.stopped == Stopped::servingProcess ? serving : server;
        ASSERT_EQ(::kill(pid_t(example.stopped == Stopped::wholeServer ? -server : stopped), SIGSTOP), 0);
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return StoppedProcess::isStopped(stopped); })) << "the server never stopped";

        TaskRunner::run(machine.stop());
        EXPECT_EQ(machine.state(), State::stopped);
        EXPECT_EQ(machine.processId(), 0);
        EXPECT_FALSE(processLives(qemu));
        EXPECT_FALSE(processLives(server));
        EXPECT_FALSE(processLives(serving));
        EXPECT_TRUE(childrenOfThisProcess().isEmpty()) << "a process of the run was left";
    }
}

} // namespace
