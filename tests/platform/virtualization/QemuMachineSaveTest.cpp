// SPDX-License-Identifier: MIT
#include "QemuVirtualMachine.h"

#include "ProcessLiveness.h"
#include "QtPrinters.h"
#include "TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

/*
 * The save of a machine, driven against a stand-in QEMU that records the
 * monitor commands it is sent: what the real one does with them is the
 * business of the qemu-labelled tests.
 */
namespace {

using State = VirtualMachine::State;
using SaveStart = VirtualMachine::SaveStart;

class QemuMachineSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("run"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Logs"))));
        for (const QString &file : {QStringLiteral("EFIVariableStore.bin"), QStringLiteral("Disk.img"), QStringLiteral("firmware.fd")}) {
            QFile empty(path(file));
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        m_profile.qemuProgram = QStringLiteral(FAKE_QEMU_PROGRAM);
        m_profile.firmwareCodePath = path(QStringLiteral("firmware.fd"));
        m_profile.runtimeDirectory = path(QStringLiteral("run"));
        qputenv("FAKE_QEMU_COMMANDS", QFile::encodeName(path(QStringLiteral("commands.txt"))));
    }

    void TearDown() override
    {
        qunsetenv("FAKE_QEMU_COMMANDS");
        qunsetenv("FAKE_QEMU_MIGRATION");
        qunsetenv("FAKE_QEMU_BALLOON_DRIVER");
        qunsetenv("FAKE_QEMU_UNTAKEN_REQUEST");
        qunsetenv("FAKE_QEMU_UNANSWERED");
    }

    /// An executable shell script in the test folder with `body` after its first line; its path.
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

    /**
     * configuration() with a folder shared with the guest, served by a
     * stand-in server that only makes its socket. Like virtiofsd, it serves
     * from a child it waits for.
     */
    VirtualMachineConfiguration sharingConfiguration()
    {
        // The server runs as `unshare -Urm sh -c <script> sh <runtime folder> <root> <socket> ...`.
        m_profile.unshareProgram = script(QStringLiteral("unshare"), ": > \"$8\"\nsleep 600 &\nwait\n");
        m_profile.virtiofsdProgram = script(QStringLiteral("virtiofsd"), "echo '{\"features\":[\"migrate-precopy\"]}'\n");
        QDir().mkpath(path(QStringLiteral("Shared")));
        VirtualMachineConfiguration sharing = configuration(false);
        MultipleDirectoryShare share;
        share.insert(QStringLiteral("Shared"), {path(QStringLiteral("Shared")), false});
        sharing.directorySharingDevices << VirtioFileSystemDeviceConfiguration{QStringLiteral("shared"), share};
        return sharing;
    }

    QString path(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    /// The child the stand-in server `server` serves from; 0 when it has none.
    static qint64 servingChild(qint64 server)
    {
        qint64 child = 0;
        (void)QTest::qWaitFor(
            [&] {
                QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(server));
                child = children.open(QIODevice::ReadOnly) ? children.readAll().trimmed().split(' ').value(0).toLongLong() : 0;
                return child > 0;
            },
            10'000);
        return child;
    }

    VirtualMachineConfiguration configuration(bool balloon) const
    {
        VirtualMachineConfiguration configuration;
        configuration.bootLoader = EFIBootLoader{EFIVariableStore(path(QStringLiteral("EFIVariableStore.bin")))};
        configuration.cpuCount = 2;
        configuration.memorySize = quint64(1) << 30;
        configuration.storageDevices << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::virtioBlock, {path(QStringLiteral("Disk.img"))}};
        if (balloon)
            configuration.memoryBalloonDevices << MemoryBalloonDeviceConfiguration{};
        return configuration;
    }

    /// The monitor commands sent since the last call, without the set-up ones.
    QStringList takeCommands()
    {
        QFile file(path(QStringLiteral("commands.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList fresh = all.mid(m_commandsSeen);
        m_commandsSeen = all.size();
        return fresh;
    }

    /// A started machine, paused, with the commands so far taken.
    QemuVirtualMachine &pausedMachine(bool balloon) { return pausedMachine(configuration(balloon)); }
    QemuVirtualMachine &pausedMachine(const VirtualMachineConfiguration &configuration)
    {
        m_machine = std::make_unique<QemuVirtualMachine>(configuration, m_profile, path(QStringLiteral("Logs")));
        TaskRunner::run(m_machine->start());
        TaskRunner::run(m_machine->pause());
        takeCommands();
        return *m_machine;
    }

    QTemporaryDir m_directory;
    HostProfile m_profile;
    std::unique_ptr<QemuVirtualMachine> m_machine;
    qsizetype m_commandsSeen = 0;
};

// A paused guest cannot name its free pages, so a save would read (and, with shared memory, allocate) every one of them.
TEST_F(QemuMachineSaveTest, AGuestThatNamesFreePagesRunsWhileItsSaveBeginsAndEndsPaused)
{
    struct Case {
        const char *name;
        bool balloon;
        bool driver;
        SaveStart start;
        QStringList commands;
    };
    const QString query = QStringLiteral("x-query-virtio-status");
    const QList<Case> cases{
        {"balloon and driver", true, true, SaveStart::mayRunBriefly,
         {QStringLiteral("query-migrate"), QStringLiteral("query-status"), query, QStringLiteral("cont"), QStringLiteral("migrate")}},
        {"balloon and driver, paused by its user", true, true, SaveStart::keepPaused,
         {QStringLiteral("query-migrate"), QStringLiteral("query-status"), QStringLiteral("migrate")}},
        {"balloon, firmware only", true, false, SaveStart::mayRunBriefly,
         {QStringLiteral("query-migrate"), QStringLiteral("query-status"), query, QStringLiteral("migrate")}},
        {"no balloon", false, false, SaveStart::mayRunBriefly, {QStringLiteral("query-migrate"), QStringLiteral("query-status"), QStringLiteral("migrate")}},
    };
    for (const Case &example : cases) {
        SCOPED_TRACE(example.name);
        if (example.driver)
            qputenv("FAKE_QEMU_BALLOON_DRIVER", "1");
        else
            qunsetenv("FAKE_QEMU_BALLOON_DRIVER");
        QemuVirtualMachine &machine = pausedMachine(example.balloon);
        const QString stateFile = path(QStringLiteral("MachineState.bin"));
        TaskRunner::run(machine.saveMachineStateTo(stateFile, example.start));
        EXPECT_EQ(takeCommands(), example.commands);
        EXPECT_EQ(machine.state(), State::paused);
        EXPECT_TRUE(QFile::exists(stateFile));
        TaskRunner::run(machine.stop());
    }
}

/*
 * The guest had just put a request on its shared folder's queue as it was
 * paused, and its server had not taken it. The save writes the machine as
 * it is, request and all, and never lets it run: the restored server takes
 * the request. The request is seen waiting before the save and still after.
 */
TEST_F(QemuMachineSaveTest, ASaveNeverRunsTheGuestAlsoWhileARequestWaitsInASharedFolder)
{
    for (const bool waiting : {true, false}) {
        for (const SaveStart start : {SaveStart::keepPaused, SaveStart::mayRunBriefly}) {
            SCOPED_TRACE(waiting ? "a request waits" : "nothing waits");
            SCOPED_TRACE(start == SaveStart::keepPaused ? "paused by its user" : "paused for the save");
            if (waiting)
                qputenv("FAKE_QEMU_UNTAKEN_REQUEST", "1");
            else
                qunsetenv("FAKE_QEMU_UNTAKEN_REQUEST");
            QemuVirtualMachine &machine = pausedMachine(sharingConfiguration());
            EXPECT_EQ(TaskRunner::run(machine.untakenFileSystemRequests()), waiting ? 1 : 0);
            takeCommands();
            const QString stateFile = path(QStringLiteral("MachineState.bin"));
            TaskRunner::run(machine.saveMachineStateTo(stateFile, start));
            const QStringList commands = takeCommands();
            EXPECT_TRUE(commands.contains(QStringLiteral("migrate"))) << commands.join(QLatin1Char(' ')).toStdString();
            EXPECT_FALSE(commands.contains(QStringLiteral("cont"))) << commands.join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(machine.state(), State::paused);
            EXPECT_TRUE(QFile::exists(stateFile));
            EXPECT_EQ(TaskRunner::run(machine.untakenFileSystemRequests()), waiting ? 1 : 0) << "the state holds the request";
            TaskRunner::run(machine.stop());
        }
    }
}

/*
 * QEMU waits for a shared folder's server while it pauses the machine, and a
 * server that stopped holds QEMU up with it; or QEMU itself stopped. A pause
 * QEMU does not answer in time fails, blaming the process that stopped, or,
 * when none did, saying only that QEMU did not answer (and that a shared
 * folders' server may have stopped answering). QEMU is ended, so the machine
 * stops, its report keeping QEMU's own words, rather than hang; and the
 * failure is told only once QEMU and the servers have ended and the machine
 * no longer shows running.
 */
TEST_F(QemuMachineSaveTest, APauseQemuDoesNotAnswerBlamesWhatStoppedAndFailsOnceAllHasEnded)
{
    enum class Stopped { nothing, qemu, server };
    const QString qemuHung = QStringLiteral("QEMU stopped answering, so it is ended. Press Stop, then start the VM again.");
    const QString serverHung = QStringLiteral("The server of the VM's shared folders stopped answering, so QEMU, which waits for it, is ended. Press Stop, then "
                                              "start the VM again.");
    const QString mayHang = QStringLiteral(" The server of the VM's shared folders may have stopped answering.");
    const struct {
        const char *what;
        bool shares;
        Stopped stopped;
        QString sentence;
        QString report;
    } cases[] = {
        {"QEMU stopped, its server well", true, Stopped::qemu, qemuHung, QStringLiteral("QEMU's process had been stopped.")},
        {"QEMU stopped, no shared folders", false, Stopped::qemu, qemuHung, QStringLiteral("QEMU's process had been stopped.")},
        {"the server stopped", true, Stopped::server, serverHung, QStringLiteral("whose process had been stopped.")},
        {"nothing stopped", true, Stopped::nothing, QStringLiteral("QEMU is ended; start the VM again.") + mayHang, QStringLiteral("may have stopped answering.")},
        {"nothing stopped, no shared folders", false, Stopped::nothing, QStringLiteral("QEMU is ended; start the VM again."),
         QStringLiteral("QEMU did not answer stop within")},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.what);
        // The stand-in QEMU waits for no server: one held up by its stopped server, or by nothing to be seen, is told to.
        if (example.stopped != Stopped::qemu)
            qputenv("FAKE_QEMU_UNANSWERED", "stop");
        else
            qunsetenv("FAKE_QEMU_UNANSWERED");
        m_machine = std::make_unique<QemuVirtualMachine>(example.shares ? sharingConfiguration() : configuration(false), m_profile,
                                                         path(QStringLiteral("Logs")));
        TaskRunner::run(m_machine->start());
        m_machine->setAnswerLimit(1s);
        std::optional<QString> stopError;
        QObject::connect(m_machine.get(), &VirtualMachine::didStopWithError,
                         [&stopError](const VirtualizationError &error) { stopError = error.localizedDescription(); });
        const qint64 qemu = m_machine->processId();
        QList<qint64> helpers{qemu};
        for (const qint64 child : childrenOfThisProcess()) {
            if (child != qemu)
                helpers << child << servingChild(child);
        }
        ASSERT_EQ(helpers.size(), example.shares ? 3 : 1);
        if (example.stopped == Stopped::qemu)
            ASSERT_EQ(::kill(pid_t(qemu), SIGSTOP), 0);
        if (example.stopped == Stopped::server)
            ASSERT_EQ(::kill(pid_t(helpers.last()), SIGSTOP), 0);
        try {
            TaskRunner::run(m_machine->pause());
            ADD_FAILURE() << "a pause QEMU did not answer succeeded";
        } catch (const VirtualizationError &error) {
            EXPECT_TRUE(error.localizedDescription().endsWith(example.sentence)) << error.localizedDescription().toStdString();
            // As the failure is told, all of the run has ended and the machine shows so.
            EXPECT_EQ(m_machine->state(), State::error) << VirtualMachine::stateName(m_machine->state()).toStdString();
            for (const qint64 helper : helpers)
                EXPECT_FALSE(processLives(helper)) << helper;
            EXPECT_TRUE(stopError.has_value()) << "the machine's end was not told first";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopError.has_value(); }, 60'000)) << "QEMU was left hanging";
        EXPECT_TRUE(stopError->startsWith(QStringLiteral("QEMU stopped answering and was ended: QEMU did not answer stop within")))
            << stopError->toStdString();
        EXPECT_TRUE(stopError->contains(example.report)) << stopError->toStdString();
        for (const qint64 helper : helpers) {
            if (processLives(helper))
                ::kill(pid_t(helper), SIGKILL);
        }
        m_machine.reset();
    }
}

/*
 * A save is given up once it stops moving, judged by QEMU's migration status,
 * whatever the guest's memory: QEMU that waits for a hung shared folders'
 * server writes nothing more and may answer nothing more. One that moves on
 * runs as long as it needs, past that limit.
 */
TEST_F(QemuMachineSaveTest, ASaveIsGivenUpOnceItStopsMovingAndRunsOnWhileItMoves)
{
    const struct {
        const char *migration;
        bool serverStopped;
        std::optional<QString> failure;
        State after;
    } cases[] = {
        {"stalls", false,
         QStringLiteral("QEMU stopped making progress writing the state, so the save was given up. The server of the VM's shared folders may "
                        "have stopped answering."),
         State::paused},
        {"hangs", true,
         QStringLiteral("The server of the VM's shared folders stopped answering, so QEMU, which waits for it, is ended. Press Stop, then start the VM again."),
         State::error},
        {"hangs", false,
         QStringLiteral("QEMU stopped answering while it saved the state, and was ended. Press Stop, then start the VM again. The server of the VM's shared "
                        "folders may have stopped answering."),
         State::error},
        {"slow", false, std::nullopt, State::paused},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.migration);
        SCOPED_TRACE(example.serverStopped ? "its server stopped" : "no process stopped");
        qputenv("FAKE_QEMU_MIGRATION", example.migration);
        VirtualMachineConfiguration sharing = sharingConfiguration();
        // Without a judgement of progress, a save of this much memory would be given two minutes.
        sharing.memorySize = quint64(4) << 30;
        QemuVirtualMachine &machine = pausedMachine(sharing);
        if (example.serverStopped) {
            for (const qint64 child : childrenOfThisProcess()) {
                if (child != machine.processId())
                    ASSERT_EQ(::kill(pid_t(servingChild(child)), SIGSTOP), 0);
            }
        }
        // A QEMU that answers nothing more is waited for a moment only; one that answers is given all the time a
        // busy host needs to, and only its progress is judged.
        if (example.after == State::error)
            machine.setAnswerLimit(1s);
        machine.setSaveStallLimit(1s);
        const QString stateFile = path(QStringLiteral("MachineState.bin"));
        std::optional<VirtualizationError> failure;
        try {
            TaskRunner::run(machine.saveMachineStateTo(stateFile, SaveStart::keepPaused));
        } catch (const VirtualizationError &error) {
            failure = error;
        }
        // QEMU that answers nothing more has been ended by the time the save fails.
        EXPECT_EQ(machine.state(), example.after) << VirtualMachine::stateName(machine.state()).toStdString();
        const QStringList commands = takeCommands();
        EXPECT_EQ(failure.has_value(), example.failure.has_value());
        if (failure && example.failure)
            EXPECT_EQ(failure->localizedDescription(), *example.failure);
        EXPECT_EQ(commands.contains(QStringLiteral("migrate_cancel")), example.migration == QByteArray("stalls"))
            << commands.join(QLatin1Char(' ')).toStdString();
        if (!example.failure)
            EXPECT_GE(commands.count(QStringLiteral("query-migrate")), 8) << "it ran on past the limit while it moved";
        EXPECT_EQ(QFile::exists(stateFile), !example.failure.has_value());
        // The stand-in server does not end with QEMU: the machine is dropped rather than stopped, which kills them both.
        m_machine.reset();
        QFile::remove(stateFile);
    }
}

TEST_F(QemuMachineSaveTest, ASharesServerThatDoesNotSayInTimeWhetherItMigratesIsNotCalledUnfit)
{
    VirtualMachineConfiguration sharing = sharingConfiguration();
    // Stopped, as on a busy host it may only be slow: its answer never comes in time.
    m_profile.virtiofsdProgram = script(QStringLiteral("virtiofsd"), "kill -STOP $$\n");
    m_machine = std::make_unique<QemuVirtualMachine>(sharing, m_profile, path(QStringLiteral("Logs")));
    TaskRunner::run(m_machine->start());
    TaskRunner::run(m_machine->pause());
    // The product's 30 seconds, made short: the server then has 200 ms to say.
    m_machine->setAnswerLimit(1200ms);
    try {
        TaskRunner::run(m_machine->validateSaveMachineStateSupport());
        ADD_FAILURE() << "a server that never answered was taken to migrate";
    } catch (const VirtualizationError &error) {
        const QString sentence = error.localizedDescription();
        EXPECT_NE(error.code(), VirtualizationError::Code::notSupported);
        EXPECT_TRUE(sentence.contains(QStringLiteral("did not say within 1 seconds whether it can hand its state over"))) << sentence.toStdString();
        EXPECT_TRUE(sentence.endsWith(QStringLiteral("try again."))) << sentence.toStdString();
        EXPECT_FALSE(sentence.contains(QStringLiteral("1.11 or later"))) << sentence.toStdString();
    }
    EXPECT_EQ(m_machine->state(), State::paused);
    TaskRunner::run(m_machine->stop());
}

TEST_F(QemuMachineSaveTest, AGuestThatRanForAFailedSaveIsPausedAgain)
{
    qputenv("FAKE_QEMU_MIGRATION", "failed");
    qputenv("FAKE_QEMU_BALLOON_DRIVER", "1");
    QemuVirtualMachine &machine = pausedMachine(true);
    EXPECT_THROW(TaskRunner::run(machine.saveMachineStateTo(path(QStringLiteral("MachineState.bin")), SaveStart::mayRunBriefly)), VirtualizationError);
    const QStringList commands = takeCommands();
    ASSERT_TRUE(commands.contains(QStringLiteral("migrate")));
    // QEMU lets the guest run on after a failed migration; the machine that says it is paused must be.
    EXPECT_EQ(commands.last(), QStringLiteral("stop")) << commands.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(machine.state(), State::paused);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("MachineState.bin"))));
    TaskRunner::run(machine.stop());
}

} // namespace
