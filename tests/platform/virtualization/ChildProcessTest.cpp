// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include "ProcessLiveness.h"
#include "QtPrinters.h"
#include "StrayDescriptor.h"
#include "TaskRunner.h"
#include "TestFiles.h"
#include "UserFolder.h"
#include "VirtualizationError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

/// The number written in the file at `path`; 0 when there is none.
qint64 numberIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

/// Set in a run of this binary inside a pid namespace of its own, where the test chooses the number a new process gets.
constexpr char ownPidNamespaceVariable[] = "ZOVOZU_TEST_IN_OWN_PID_NAMESPACE";

/**
 * Runs the current test again in a pid namespace of its own (through a user
 * namespace where that is what permits it) and passes on how it went there.
 */
void rerunInOwnPidNamespace()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "unshare (util-linux) is missing, so this test cannot have a pid namespace of its own";
    const QStringList namespaces{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc")};
    std::optional<QStringList> options;
    for (const QStringList &user : {QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user")}, QStringList{}}) {
        if (QProcess::execute(unshare, user + namespaces + QStringList{QStringLiteral("true")}) == 0) {
            options = user + namespaces;
            break;
        }
    }
    if (!options)
        GTEST_SKIP() << "this host gives no pid namespace of our own (unshare --pid), where a new process's number can be chosen";
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ownPidNamespaceVariable), QStringLiteral("1"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(unshare, *options + QStringList{QCoreApplication::applicationFilePath(),
                                              QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()),
                                                                                          QString::fromLatin1(test->name()))});
    ASSERT_TRUE(run.waitForFinished(120'000)) << "the run in its own pid namespace did not end";
    const QString output = QString::fromLocal8Bit(run.readAll());
    if (output.contains(QStringLiteral("[  SKIPPED ] 1 test")))
        GTEST_SKIP() << output.toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

/**
 * An unrelated program, `sleep`, that leads a process group of its own as a
 * shell's job does, started so that it gets the number `wanted` if no process
 * or group holds that number: the one before it is written to ns_last_pid,
 * which only a process of a pid namespace of its own may do. Killed and
 * reaped when it goes.
 */
class UnrelatedJob
{
public:
    explicit UnrelatedJob(pid_t wanted)
    {
        if (!chooseNextNumber(wanted))
            return;
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        char *const arguments[] = {const_cast<char *>("sleep"), const_cast<char *>("600"), nullptr};
        char *const environment[] = {nullptr};
        if (::posix_spawn(&m_pid, "/bin/sleep", nullptr, &attributes, arguments, environment) != 0)
            m_pid = 0;
        ::posix_spawnattr_destroy(&attributes);
    }
    UnrelatedJob(const UnrelatedJob &) = delete;
    UnrelatedJob &operator=(const UnrelatedJob &) = delete;
    ~UnrelatedJob()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    /// Whether the number a new process gets can be chosen here.
    static bool canChooseNumbers() { return chooseNextNumber(::getpid() + 1); }

    pid_t pid() const { return m_pid; }
    bool lives() const { return m_pid > 0 && processLives(m_pid); }

private:
    static bool chooseNextNumber(pid_t number)
    {
        const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        const QByteArray text = QByteArray::number(number - 1);
        const bool written = last >= 0 && ::write(last, text.constData(), size_t(text.size())) == text.size();
        if (last >= 0)
            ::close(last);
        return written;
    }

    pid_t m_pid = 0;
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

/*
 * Once a helper and all it started have ended, its process group's number is
 * free, and an unrelated program may come to lead a group of that number (a
 * shell's job, say). Stopping the helper, by a kill, a terminate or the
 * object's destruction, whichever comes first and whatever follows, leaves
 * that program alone. The test hands the number out in a pid namespace of its
 * own.
 */
TEST_F(ChildProcessTest, AGroupNumberThatWentToAnUnrelatedProgramIsNeverSignalled)
{
    if (!qEnvironmentVariableIsSet(ownPidNamespaceVariable)) {
        rerunInOwnPidNamespace();
        return;
    }
    if (!UnrelatedJob::canChooseNumbers())
        GTEST_SKIP() << "ns_last_pid cannot be written in this pid namespace, so no process can be given the group's number";
    enum class Stop { kill, terminate, destroy };
    const struct {
        const char *what;
        bool leavesProcess;
    } helpers[] = {
        {"a helper that leaves nothing behind", false},
        {"a helper whose own child outlives it and then ends", true},
    };
    const struct {
        const char *what;
        Stop stop;
    } firstStops[] = {{"killed", Stop::kill}, {"terminated", Stop::terminate}, {"destroyed", Stop::destroy}};
    for (const auto &helper : helpers) {
        SCOPED_TRACE(helper.what);
        bool numberTaken = false;
        for (const auto &first : firstStops) {
            SCOPED_TRACE(first.what);
            // The helper tells its number, the number of its group, since it may be gone when its start is reported.
            const QString helperFile = directory() + QStringLiteral("/helper.pid");
            const QString childFile = directory() + QStringLiteral("/child.pid");
            QFile::remove(helperFile);
            QFile::remove(childFile);
            auto process = std::make_unique<ChildProcess>();
            runShell(*process, QStringLiteral("echo $$ > '%1'; %2").arg(helperFile, helper.leavesProcess ? QStringLiteral("sleep 600 & echo $! > '%1'").arg(childFile) : QString()),
                     logFile());
            ASSERT_TRUE(TaskRunner::run(process->waitForExit(10s)));
            const auto group = pid_t(numberIn(helperFile));
            ASSERT_GT(group, 0);
            if (helper.leavesProcess) {
                // Orphaned, the child came to this process, the first of the namespace, which ends and reaps it.
                const auto child = pid_t(numberIn(childFile));
                ASSERT_GT(child, 0);
                ASSERT_EQ(::kill(child, SIGKILL), 0);
                ASSERT_EQ(::waitpid(child, nullptr, 0), child);
            }

            // Nothing of the helper's group is left: the number may go to a job, before the first stop or after it.
            std::vector<std::unique_ptr<UnrelatedJob>> jobs;
            jobs.push_back(std::make_unique<UnrelatedJob>(group));
            const auto stop = [&](Stop how) {
                switch (how) {
                case Stop::kill:
                    process->kill();
                    break;
                case Stop::terminate:
                    EXPECT_TRUE(TaskRunner::run(process->terminate(1s)));
                    break;
                case Stop::destroy:
                    process.reset();
                    break;
                }
            };
            stop(first.stop);
            if (process) {
                if (jobs.front()->pid() != group)
                    jobs.push_back(std::make_unique<UnrelatedJob>(group));
                for (const Stop then : {Stop::kill, Stop::terminate, Stop::destroy})
                    stop(then);
            }
            for (const auto &job : jobs) {
                ASSERT_GT(job->pid(), 0) << "the job could not be started";
                EXPECT_TRUE(job->lives()) << "the job " << job->pid() << " was killed; the helper's group was " << group;
                numberTaken = numberTaken || job->pid() == group;
            }
        }
        EXPECT_TRUE(numberTaken) << "no job was given the number of the helper's group, so none was put to the test";
    }
}

/// The children of this process that have ended and wait to be reaped.
int zombieChildren()
{
    int zombies = 0;
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...", read after the name's last parenthesis.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        zombies += fields.size() > 1 && fields[0] == "Z" && fields[1] == self;
    }
    return zombies;
}

/// Whether a process of the group `group` has not ended.
bool groupLives(qint64 group)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            return true;
    }
    return false;
}

/*
 * Objects kept after their programs and all these started have ended (a
 * library keeps its sessions' helpers) leave nothing unreaped, also when
 * what a program started ends after it and nobody asks about its group.
 */
TEST_F(ChildProcessTest, KeptObjectsLeaveNoZombieOnceTheirGroupsHaveEnded)
{
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const QByteArray readEnd = QByteArray::number(pipe[0]);
    const struct {
        const char *what;
        QString script;
    } programs[] = {
        {"leaves nothing behind", QStringLiteral("exit 0")},
        // Reads until the test closes the pipe's other end, after its program has exited.
        {"leaves a child that ends later", QStringLiteral("cat /proc/self/fd/%1 >/dev/null & exit 0").arg(QString::fromLatin1(readEnd))},
    };
    const int zombiesBefore = zombieChildren();
    std::vector<std::unique_ptr<ChildProcess>> kept;
    QList<qint64> groups;
    for (int round = 0; round < 20; ++round) {
        for (const auto &program : programs) {
            SCOPED_TRACE(program.what);
            auto process = std::make_unique<ChildProcess>();
            process->inheritDescriptor(pipe[0]);
            runShell(*process, program.script, logFile());
            // A program that has exited already has no number to tell: its group has surely ended.
            if (process->processId() > 0)
                groups << process->processId();
            EXPECT_TRUE(TaskRunner::run(process->waitForExit(EventLoopWait::hangGuard)));
            kept.push_back(std::move(process));
        }
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return std::none_of(groups.cbegin(), groups.cend(), groupLives); }));

    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return zombieChildren() <= zombiesBefore; }))
        << zombieChildren() - zombiesBefore << " zombies kept by " << kept.size() << " objects";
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
