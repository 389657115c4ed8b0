// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include "ProcessLiveness.h"
#include "QtPrinters.h"
#include "StrayDescriptor.h"
#include "TaskRunner.h"
#include "TestFiles.h"
#include "UserFolder.h"
#include "VirtualizationError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

class ChildProcessTest : public ::testing::Test
{
protected:
    QString directory() const { return m_directory.path(); }
    QString logFile() const { return m_directory.path() + QStringLiteral("/helper.log"); }

    QByteArray log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void runShell(ChildProcess &process, const QString &script, const QString &log)
    {
        TaskRunner::run(process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, log));
    }

private:
    QTemporaryDir m_directory;
};

TEST_F(ChildProcessTest, LogsTheCommandAndItsOutputAndTellsTheTailOfThisRunOnly)
{
    {
        ChildProcess first;
        runShell(first, QStringLiteral("echo earlier run"), logFile());
        EXPECT_TRUE(TaskRunner::run(first.waitForExit(EventLoopWait::hangGuard)));
    }
    ChildProcess process;
    bool exited = false;
    QObject::connect(&process, &ChildProcess::exited, [&exited] { exited = true; });
    runShell(process, QStringLiteral("echo out; echo err >&2; exit 3"), logFile());
    EXPECT_TRUE(TaskRunner::run(process.waitForExit(EventLoopWait::hangGuard)));

    EXPECT_TRUE(exited);
    EXPECT_FALSE(process.isRunning());
    EXPECT_EQ(process.exitDescription(), QStringLiteral("exit status 3"));
    EXPECT_TRUE(log().contains("/bin/sh -c 'echo out; echo err >&2; exit 3'\nout\nerr\n")) << log().toStdString();
    EXPECT_EQ(process.logTail(), QStringLiteral("out\nerr"));
}

TEST_F(ChildProcessTest, TheProgramHoldsOnlyTheDescriptorsItIsHanded)
{
    const StrayDescriptor stray;
    const StrayDescriptor handed;
    ChildProcess process;
    process.inheritDescriptor(handed.number());
    runShell(process, QString::fromUtf8(stray.probe() + '\n' + handed.probe()), logFile());
    EXPECT_TRUE(TaskRunner::run(process.waitForExit(EventLoopWait::hangGuard)));
    EXPECT_TRUE(log().endsWith((stray.notHeld() + handed.held()).toUtf8())) << log().toStdString();
}

// A server spinning on an error writes tens of MB a second: its log keeps the newest output and fills no disk.
TEST_F(ChildProcessTest, AProgramThatWritesWithoutEndKeepsOnlyItsNewestOutputWithinTheCap)
{
    constexpr qint64 limit = 64 * 1024;
    ChildProcess process;
    process.setLogLimit(limit);
    runShell(process, QStringLiteral("i=0; while [ $i -lt 40000 ]; do echo \"processing the vring: line $i\"; i=$((i + 1)); done; echo last words >&2; exit 1"),
             logFile());
    ASSERT_TRUE(TaskRunner::run(process.waitForExit(120s)));

    const QByteArray kept = log();
    QFile before(logFile() + QStringLiteral(".1"));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly)) << "the output before the newest is moved aside";
    EXPECT_LE(kept.size(), limit);
    EXPECT_LE(before.size(), limit);
    EXPECT_TRUE(kept.endsWith("processing the vring: line 39999\nlast words\n")) << kept.right(200).toStdString();
    EXPECT_TRUE(process.logTail().endsWith(QStringLiteral("line 39999\nlast words"))) << process.logTail().toStdString();
}

TEST_F(ChildProcessTest, TerminateEndsAProgramThatIgnoresSIGTERM)
{
    ChildProcess process;
    runShell(process, QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done"), logFile());
    // Terminated only once it ignores SIGTERM, however long a busy machine takes to get there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().endsWith("\nready\n"); }, EventLoopWait::hangGuardMs)) << log().toStdString();
    QElapsedTimer elapsed;
    elapsed.start();

    EXPECT_TRUE(TaskRunner::run(process.terminate(300ms)));
    EXPECT_GE(elapsed.elapsed(), 250) << "SIGKILL came before the grace period was over";
    EXPECT_FALSE(process.isRunning());
    EXPECT_EQ(process.exitDescription(), QStringLiteral("killed by a signal"));
}

TEST_F(ChildProcessTest, DestroyingTheObjectKillsTheProgram)
{
    auto process = std::make_unique<ChildProcess>();
    runShell(*process, QStringLiteral("sleep 30"), logFile());
    const qint64 pid = process->processId();
    ASSERT_GT(pid, 0);

    process.reset();
    EXPECT_EQ(::kill(pid_t(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

/*
 * A helper's own child (virtiofsd's sandboxed server) that was stopped, or
 * that lost its parent, keeps a SIGTERM for later and never ends by itself:
 * it ends with its program, whichever way that goes, and is gone by then.
 */
TEST_F(ChildProcessTest, AStoppedProcessTheProgramStartedEndsWithIt)
{
    enum class End { terminate, programExitsThenKillGroup, destroy };
    const struct {
        const char *what;
        End end;
    } cases[] = {
        {"terminated while it waits for its stopped child", End::terminate},
        {"its child orphaned and stopped", End::programExitsThenKillGroup},
        {"the object destroyed", End::destroy},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const QString childFile = directory() + QStringLiteral("/child.pid");
        QFile::remove(childFile);
        auto process = std::make_unique<ChildProcess>();
        const QString last = testCase.end == End::programExitsThenKillGroup ? QStringLiteral("exit 0") : QStringLiteral("wait");
        // The child ignores SIGHUP, as virtiofsd's server does (the kernel hangs up a stopped group once it is
        // orphaned), and stops itself once it does; its pid is told when it has.
        runShell(*process,
                 QStringLiteral("sh -c 'trap \"\" HUP; kill -STOP $$; exec sleep 600' & "
                                "until grep -q '^State:.*T' /proc/$!/status; do sleep 0.01; done; echo $! > '%1'; %2")
                     .arg(childFile, last),
                 logFile());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(childFile).size() > 0; }, EventLoopWait::hangGuardMs));
        QFile file(childFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const qint64 child = file.readAll().trimmed().toLongLong();
        ASSERT_TRUE(processLives(child));

        switch (testCase.end) {
        case End::terminate:
            EXPECT_TRUE(TaskRunner::run(process->terminate(2s)));
            break;
        case End::programExitsThenKillGroup:
            ASSERT_TRUE(TaskRunner::run(process->waitForExit(EventLoopWait::hangGuard)));
            EXPECT_TRUE(processLives(child)) << "the stopped child outlives its parent";
            EXPECT_TRUE(TaskRunner::run(process->killGroup(2s)));
            break;
        case End::destroy:
            process.reset();
            break;
        }
        EXPECT_FALSE(processLives(child));
        if (processLives(child))
            ::kill(pid_t(child), SIGKILL);
    }
}

TEST_F(ChildProcessTest, MissingProgramFailsToStart)
{
    ChildProcess process;
    try {
        TaskRunner::run(process.start(QStringLiteral("/nonexistent/qemu"), {}, logFile()));
        ADD_FAILURE() << "a missing program was started";
    } catch (const VirtualizationError &error) {
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("qemu could not be started"))) << error.what();
    }
    EXPECT_FALSE(process.isRunning());
}

TEST_F(ChildProcessTest, ALogThatIsALinkIsRefusedAndWhatItPointsToStaysAsItWas)
{
    // A bundle from elsewhere may bring its Logs/qemu.log as a link to a file of the user's.
    const UserFolder user(directory() + QStringLiteral("/Documents"));
    TestFiles::makeLink(user.file(), logFile());
    ChildProcess process;
    try {
        runShell(process, QStringLiteral("echo written"), logFile());
        ADD_FAILURE() << "the program was started with its output going through a link";
    } catch (const VirtualizationError &error) {
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("The log file ") + logFile() + QStringLiteral(" cannot be written")))
            << error.what();
    }
    EXPECT_FALSE(process.isRunning());
    user.expectUntouched();
}

TEST(ChildProcessCommandLineTest, QuotesOnlyWhatAShellWouldSplit)
{
    EXPECT_EQ(ChildProcess::commandLineText(QStringLiteral("/usr/bin/qemu"), {QStringLiteral("-m"), QStringLiteral("1024M"), QStringLiteral("a b"),
                                                                              QStringLiteral("it's"), QString()}),
              QStringLiteral("/usr/bin/qemu -m 1024M 'a b' 'it'\\''s' ''"));
}

} // namespace
