// SPDX-License-Identifier: MIT
#include "VirtiofsDaemon.h"

#include "GuiThreadDiskAllowance.h"
#include "HostProfile.h"
#include "QemuRuntimeDirectory.h"
#include "ProcessLiveness.h"
#include "QtPrinters.h"
#include "StrayDescriptor.h"
#include "TaskRunner.h"
#include "VirtualizationError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <optional>

using namespace std::chrono_literals;

namespace {

// Fills the Launch fields in the order the fixture's launch() uses: unshare program, daemon
// program, runtime folder, socket, root folder, share and log. Only the share varies, so the tests
// below can compare whole argument lists against fixed paths.
VirtiofsDaemon::Launch launchFor(DirectoryShare share)
{
    return {QStringLiteral("/usr/bin/unshare"), QStringLiteral("/usr/lib/qemu/virtiofsd"), QStringLiteral("/run/z/a"),
            QStringLiteral("/run/z/a/fs0.sock"), QStringLiteral("/run/z/a/fs0"), std::move(share), QStringLiteral("/vm/Logs/virtiofsd.log")};
}

// The expected list fixes the layout of arguments(): the unshare options and `sh -c`, then one
// script, then every value as a positional parameter. The script can then stay the same text
// whatever the paths and share names are.
TEST(VirtiofsDaemonArgumentsTest, PassesEveryPathAsAParameterNeverInTheScript)
{
    MultipleDirectoryShare share;
    // A quote in the path and shell syntax in the share name below must come through as whole,
    // unchanged arguments. The read-only flag becomes "rw" for false and "ro" for true.
    share.insert(QStringLiteral("Projects"), {QStringLiteral("/home/me/Pro'jects"), false});
    share.insert(QStringLiteral("Music; rm -rf"), {QStringLiteral("/home/me/Music"), true});
    const QStringList arguments = VirtiofsDaemon::arguments(launchFor(share));

    // Makes the indexing of arguments[3] and the mid(4) below valid before they are used.
    ASSERT_GE(arguments.size(), 5);
    EXPECT_EQ(arguments.mid(0, 3), QStringList({QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c")}));
    // The script is index 3. No host path may appear in it, because everything after it reaches
    // the script as data.
    EXPECT_FALSE(arguments[3].contains(QStringLiteral("/home/me")));
    // Index 4, "sh", is the name `sh -c` gives the script, so the parameters start after it. They
    // are the runtime folder, root, socket and daemon, then the handle check ("no"), the share
    // kind, the tree folder (empty when there is none), and a name, path and mode for each share
    // in the order inserted here.
    EXPECT_EQ(arguments.mid(4), QStringList({QStringLiteral("sh"), QStringLiteral("/run/z/a"), QStringLiteral("/run/z/a/fs0"),
                                             QStringLiteral("/run/z/a/fs0.sock"), QStringLiteral("/usr/lib/qemu/virtiofsd"), QStringLiteral("no"),
                                             QStringLiteral("multiple"), QString(), QStringLiteral("Projects"), QStringLiteral("/home/me/Pro'jects"),
                                             QStringLiteral("rw"), QStringLiteral("Music; rm -rf"), QStringLiteral("/home/me/Music"),
                                             QStringLiteral("ro")}));

    // With a lasting tree and handle checking on, index 9 turns to "yes" and index 11 carries the
    // tree folder. The first share name follows at index 12.
    VirtiofsDaemon::Launch lasting = launchFor(share);
    lasting.treeFolder = QStringLiteral("/vm/.SharedFolderTree");
    lasting.verifyHandles = true;
    EXPECT_EQ(VirtiofsDaemon::arguments(lasting).mid(9, 4),
              QStringList({QStringLiteral("yes"), QStringLiteral("multiple"), QStringLiteral("/vm/.SharedFolderTree"), QStringLiteral("Projects")}));

    // A single share keeps the same positions up to the tree folder. It then gives one path and
    // mode with no share name.
    const QStringList single = VirtiofsDaemon::arguments(launchFor(SingleDirectoryShare{{QStringLiteral("/home/me/Music"), true}}));
    EXPECT_EQ(single.mid(9), QStringList({QStringLiteral("no"), QStringLiteral("single"), QString(), QStringLiteral("/home/me/Music"), QStringLiteral("ro")}));
}

/*
 * Handles are checked only where they can be: on a tree that lasts, and on
 * file systems that give them. A share of a folder without them (procfs
 * here; FUSE mounts and some disk formats alike) is served unchecked rather
 * than made unreachable for the restored guest.
 */
TEST(VirtiofsDaemonHandlesTest, AreCheckedOnlyOnALastingTreeWhoseFoldersAllGiveHandles)
{
    // The temporary folder is on a file system that gives handles. "/proc" serves below as the
    // folder that does not.
    QTemporaryDir directory;
    const QString folder = directory.path();
    // Each share name is the folder's file name plus the number of entries already inserted.
    // multiple({folder, folder}) therefore yields names ending in 0 and 1 instead of one entry
    // replacing the other.
    const auto multiple = [](const QStringList &paths) {
        MultipleDirectoryShare share;
        for (const QString &path : paths)
            share.insert(QFileInfo(path).fileName() + QString::number(share.entries().size()), {path, false});
        return share;
    };
    // A single folder is checked even with no tree folder. A multiple share is checked only with a
    // tree folder set, and only when the tree and every shared folder give handles. A folder that
    // does not exist is never checked.
    const struct {
        const char *name;
        DirectoryShare share;
        QString tree;
        bool checked;
    } cases[] = {
        {"a single folder", SingleDirectoryShare{{folder, false}}, QString(), true},
        {"a single folder without handles", SingleDirectoryShare{{QStringLiteral("/proc"), false}}, QString(), false},
        {"folders on a lasting tree", multiple({folder, folder}), folder, true},
        {"folders on a fresh tree", multiple({folder}), QString(), false},
        {"one folder without handles", multiple({folder, QStringLiteral("/proc")}), folder, false},
        {"a tree without handles", multiple({folder}), QStringLiteral("/proc"), false},
        {"a folder that is gone", multiple({folder + QStringLiteral("/gone")}), folder, false},
    };
    for (const auto &[name, share, tree, checked] : cases) {
        VirtiofsDaemon::Launch launch = launchFor(share);
        launch.treeFolder = tree;
        // Each row starts from launchFor, so only the share and the tree folder differ between
        // rows.
        EXPECT_EQ(VirtiofsDaemon::canVerifyHandles(launch), checked) << name;
    }
}

// Only a JSON object whose "features" array holds "migrate-precopy" counts. The same word as a
// plain string value, as bare text, or in an empty answer does not.
TEST(VirtiofsDaemonCapabilitiesTest, OnlyADaemonThatListsPrecopyMigrationMigrates)
{
    const struct {
        const char *answer;
        bool migrates;
    } cases[] = {
        {R"({"type":"fs","features":["migrate-precopy","separate-options"]})", true},
        {R"({"type":"fs"})", false}, // QEMU 7.2's C daemon
        {R"({"type":"fs","features":["separate-options"]})", false},
        {R"({"type":"fs","features":"migrate-precopy"})", false},
        {"migrate-precopy", false},
        {"", false},
    };
    for (const auto &[answer, migrates] : cases)
        EXPECT_EQ(VirtiofsDaemon::listsPrecopyMigration(QByteArray(answer)), migrates) << answer;
}

// lastWords picks an ERROR line or a panic from the log, even when later notes follow it. A log of
// only INFO, WARN or DEBUG lines, or an empty one, yields an empty string.
TEST(VirtiofsDaemonLastWordsTest, AreWhatTheDaemonSaidAsItEndedNeverANoteItWroteAlongTheWay)
{
    const QString limit = QStringLiteral("[2026-12-11T16:33:52Z WARN  virtiofsd::limits] Failure when trying to set the limit to 1000000, the hard "
                                         "limit (20000) of open file descriptors is used instead.");
    const QString waiting = QStringLiteral("[2026-12-11T16:33:52Z INFO  virtiofsd] Waiting for vhost-user socket connection...");
    const QString error = QStringLiteral("[2026-12-11T16:40:01Z ERROR virtiofsd] Error entering sandbox: mount failed");
    const QString panic = QStringLiteral("thread 'main' panicked at src/main.rs:10:5: index out of bounds");
    const struct {
        const char *what;
        QString log;
        QString words;
    } cases[] = {
        {"killed after its start notes", limit + QLatin1Char('\n') + waiting + QLatin1Char('\n'), QString()},
        {"killed after a debug note", QStringLiteral("[2026-12-11T16:40:01Z DEBUG virtiofsd::passthrough] lookup\n"), QString()},
        {"an error as it ends", limit + QLatin1Char('\n') + error + QLatin1Char('\n'), error},
        {"a panic", waiting + QLatin1Char('\n') + panic + QLatin1Char('\n'), panic},
        {"a note after its error", error + QLatin1Char('\n') + waiting, error},
        {"nothing", QString(), QString()},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(VirtiofsDaemon::lastWords(testCase.log), testCase.words) << testCase.what;
}

// startFailure turns the log into one sentence. A failed exec ("not found" or "Permission denied")
// gets the set-up's advice, a pid-file error points at the run folder, and a mount of a missing
// device names that folder in quotes. Any other mount failure, a panic, or a daemon that has not
// ended each get their own sentence.
TEST(VirtiofsDaemonStartFailureTest, IsToldInOurWordsWithTheSetUpsAdviceForAMissingProgram)
{
    const QString started = QStringLiteral("[2026-12-11T16:33:52Z INFO  virtiofsd] Waiting for vhost-user socket connection...\n");
    // This pointer to the log is appended to every sentence except those for a missing program and
    // a missing folder.
    const QString report = QStringLiteral(" What it reported is in virtiofsd.log in the VM's Logs folder.");
    const struct {
        const char *what;
        QString log;
        bool ended;
        QString sentence;
    } cases[] = {
        {"no program", QStringLiteral("sh: 27: exec: /usr/local/libexec/virtiofsd: not found\n"), true,
            QStringLiteral("The shared-folder server could not start. ") + HostProfile::virtiofsdMissingAdvice()},
        {"a program it may not run", QStringLiteral("sh: 27: exec: /opt/virtiofsd: Permission denied\n"), true,
            QStringLiteral("The shared-folder server could not start. ") + HostProfile::virtiofsdMissingAdvice()},
        {"its pid file", started + QStringLiteral("[2026-12-11T16:33:52Z ERROR virtiofsd] Error creating pid file: Permission denied (os error 13)\n"),
            true, QStringLiteral("The shared-folder server could not start: it could not set up its own run folder.") + report},
        {"a folder that is gone",
            QStringLiteral("mount: /run/x/root: special device /home/me/gone does not exist.\n       dmesg(1) may have more information "
                           "after failed mount system call.\n"),
            true,
            QStringLiteral("The shared-folder server could not start: the shared folder \u201c/home/me/gone\u201d does not exist.")},
        {"another mount failure", QStringLiteral("mount: /run/x/root: permission denied.\n"), true,
            QStringLiteral("The shared-folder server could not start: a shared folder could not be made available to it.") + report},
        {"a panic", QStringLiteral("thread 'main' panicked at src/main.rs:10:5\n"), true,
            QStringLiteral("The shared-folder server stopped as it started.") + report},
        {"no socket in time", started, false, QStringLiteral("The shared-folder server did not start within 10 seconds.") + report},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        // The timeout given here is what the sentence for the case that has not ended reports as
        // "10 seconds".
        const QString sentence = VirtiofsDaemon::startFailure(row.log, row.ended, std::chrono::seconds(10));
        EXPECT_EQ(sentence, row.sentence);
        // No case may pass the shell's own error line on to the user.
        EXPECT_FALSE(sentence.contains(QStringLiteral("sh: "))) << "never the daemon's own line";
    }
}

/// A real daemon; needs virtiofsd and a kernel that lets ordinary users make user namespaces.
class VirtiofsDaemonTest : public ::testing::Test
{
protected:
    // The probe runs `true` under the same -Urm flags that arguments() puts first. A host that
    // refuses them skips the test rather than failing it.
    void SetUp() override
    {
        if (m_profile.virtiofsdProgram.isEmpty() || m_profile.unshareProgram.isEmpty())
            GTEST_SKIP() << "virtiofsd (built by scripts/dev.sh) or unshare (util-linux) is not installed";
        if (QProcess::execute(m_profile.unshareProgram, {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
            GTEST_SKIP() << "this host does not permit `unshare -Urm`, so shared folders cannot be served here";
        // Covers only the runtime folder's creation and the root folder made next, for as long as
        // this object lives.
        const GuiThreadDiskAllowance setUp("the test makes the runtime folder its daemons serve from");
        m_runtime.emplace(m_directory.path() + QStringLiteral("/run"));
        // The daemon's root folder must exist before a start. A test that starts a second daemon
        // makes root folder 1 the same way.
        QDir().mkdir(m_runtime->fileSystemRootPath(0));
    }
    void TearDown() override
    {
        const GuiThreadDiskAllowance tearDown("the test removes the runtime folder it made");
        // Removes the runtime folder while m_directory, which holds it, still exists.
        m_runtime.reset();
    }

    // Uses runtime slot 0 and puts the log in the test's own folder. Tests that need another slot
    // change socketPath and rootPath themselves.
    VirtiofsDaemon::Launch launch(DirectoryShare share) const
    {
        return {m_profile.unshareProgram, m_profile.virtiofsdProgram, m_runtime->path(), m_runtime->fileSystemSocketPath(0),
                m_runtime->fileSystemRootPath(0), std::move(share), m_directory.path() + QStringLiteral("/virtiofsd.log")};
    }

    // Creates the folder, with any missing parents, before returning its path. Calling it again
    // for an existing folder returns the same path.
    QString folder(const QString &name) const
    {
        const QString path = m_directory.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }

    // m_directory is declared before m_runtime, so the runtime folder inside it is destroyed
    // first.
    HostProfile m_profile = HostProfile::detect();
    QTemporaryDir m_directory;
    std::optional<QemuRuntimeDirectory> m_runtime;
};

TEST_F(VirtiofsDaemonTest, ServesSeveralFoldersOnItsSocketUntilItIsDropped)
{
    MultipleDirectoryShare share;
    share.insert(QStringLiteral("Projects"), {folder(QStringLiteral("Projects")), false});
    share.insert(QStringLiteral("Read Only"), {folder(QStringLiteral("Music")), true});
    auto daemon = std::make_unique<VirtiofsDaemon>();

    TaskRunner::run(daemon->start(launch(share)));
    EXPECT_TRUE(QFileInfo(m_runtime->fileSystemSocketPath(0)).exists());
    // Checked before the reset below, because the pid is needed afterwards to confirm that the
    // process ended.
    EXPECT_TRUE(daemon->process().isRunning());
    const qint64 pid = daemon->process().processId();

    daemon.reset();
    // Signal 0 only asks whether the pid exists. -1 shows that dropping the daemon ended its
    // process.
    EXPECT_EQ(::kill(pid_t(pid), 0), -1);
}

/*
 * virtiofsd serves from a sandboxed child in namespaces of its own and waits
 * for it. A child that was stopped (it hangs) keeps its parent waiting, and
 * once its parent is killed it would stay, stopped, with a SIGTERM it never
 * takes: it ends with its daemon, whichever way that ends.
 */
TEST_F(VirtiofsDaemonTest, AStoppedSandboxedServerEndsWithItsDaemon)
{
    // The same stopped child must end both when the daemon object is destroyed and when its
    // process group is killed.
    for (const bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "the daemon dropped" : "the daemon's group killed");
        // The socket a killed daemon leaves would pass for the new one's.
        QFile::remove(m_runtime->fileSystemSocketPath(0));
        auto daemon = std::make_unique<VirtiofsDaemon>();
        TaskRunner::run(daemon->start(launch(SingleDirectoryShare{{folder(QStringLiteral("Shared")), false}})));
        const qint64 pid = daemon->process().processId();
        qint64 server = 0;
        const auto sandboxed = [&] {
            // This file lists the child pids of the daemon's main thread, separated by spaces. The
            // first one is taken as the sandboxed server.
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
            // Yields 0 when the file cannot be opened or lists no child, because an empty value
            // converts to 0. The wait below then keeps polling.
            server = children.open(QIODevice::ReadOnly) ? children.readAll().trimmed().split(' ').value(0).toLongLong() : 0;
            return server > 0;
        };
        ASSERT_TRUE(QTest::qWaitFor(sandboxed, EventLoopWait::hangGuardMs)) << "virtiofsd runs without a sandboxed child";
        // A stopped process does not act on SIGTERM until it is continued. This is the case the
        // ending must still handle.
        ASSERT_EQ(::kill(pid_t(server), SIGSTOP), 0);

        if (destroyed)
            daemon.reset();
        else
            EXPECT_TRUE(TaskRunner::run(daemon->process().killGroup(5s)));
        EXPECT_FALSE(processLives(server));
        EXPECT_FALSE(processLives(pid));
        // Kills any server that outlived the test, so the next iteration and the next test do not
        // meet a stopped process.
        if (processLives(server))
            ::kill(pid_t(server), SIGKILL);
    }
}

// With a lasting tree folder, start makes one entry per share name inside it. The daemon then runs
// with handle checking, while a second daemon without a tree runs without it.
TEST_F(VirtiofsDaemonTest, ServesAMultipleShareFromItsLastingTreeFolderAndChecksRestoredFilesAgainstIt)
{
    MultipleDirectoryShare share;
    share.insert(QStringLiteral("KestrumAutomation"), {folder(QStringLiteral("Automation")), false});
    share.insert(QStringLiteral("Read Only"), {folder(QStringLiteral("Music")), true});
    VirtiofsDaemon::Launch lasting = launch(share);
    lasting.treeFolder = m_directory.path() + QStringLiteral("/Guest.vm/.SharedFolderTree");
    // Only the parent is made here. The tree folder and its entries come from start.
    QDir().mkpath(m_directory.path() + QStringLiteral("/Guest.vm"));
    VirtiofsDaemon daemon;

    TaskRunner::run(daemon.start(lasting));

    // QDir::Name sorts the entries, so the two share names are compared in name order, not
    // insertion order.
    EXPECT_EQ(QDir(lasting.treeFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({QStringLiteral("KestrumAutomation"), QStringLiteral("Read Only")}));
    EXPECT_TRUE(QDir(lasting.treeFolder + QStringLiteral("/KestrumAutomation")).isEmpty()) << "the share is bound in the daemon's namespace only";
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(daemon.process().processId()));
    ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly));
    // /proc cmdline separates the arguments with NUL bytes, so splitting on '\0' gives the
    // daemon's own argument list.
    const QList<QByteArray> arguments = commandLine.readAll().split('\0');
    EXPECT_TRUE(arguments.contains("--migration-verify-handles")) << commandLine.fileName().toStdString();

    // Slot 1 gives the second daemon its own socket and root folder, so it does not collide with
    // the first one still running on slot 0. Its root folder is made before the start, as for slot
    // 0.
    VirtiofsDaemon::Launch other = launch(share);
    other.socketPath = m_runtime->fileSystemSocketPath(1);
    other.rootPath = m_runtime->fileSystemRootPath(1);
    QDir().mkdir(other.rootPath);
    VirtiofsDaemon fresh;
    TaskRunner::run(fresh.start(other));
    QFile freshCommandLine(QStringLiteral("/proc/%1/cmdline").arg(fresh.process().processId()));
    ASSERT_TRUE(freshCommandLine.open(QIODevice::ReadOnly));
    EXPECT_FALSE(freshCommandLine.readAll().split('\0').contains("--migration-verify-handles")) << "a fresh tree has nothing to check against";
}

TEST_F(VirtiofsDaemonTest, TheInstalledDaemonMigratesAProgramThatCannotDoesNotAndOneThatKeepsSilentIsUnknown)
{
    using Support = VirtiofsDaemon::MigrationSupport;
    // Stopped, as a program on a busy host may as well be slow: it never answers within the time.
    const QString silent = m_directory.path() + QStringLiteral("/silent");
    // `$$` is the script's shell, so the script stops itself. It never exits or writes an answer.
    StrayDescriptor::writeScript(silent, "kill -STOP $$");
    // Those that answer get all the time a busy host may take; the silent one would keep silent for any time.
    const struct {
        const char *name;
        QString program;
        std::chrono::milliseconds time;
        Support support;
    } cases[] = {
        {"the installed daemon", m_profile.virtiofsdProgram, 60s, Support::migrates},
        {"a program that fails", QStringLiteral("/bin/false"), 60s, Support::refuses},
        {"a missing program", m_directory.path() + QStringLiteral("/missing"), 60s, Support::refuses},
        {"a program that does not answer in time", silent, 300ms, Support::unanswered},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.name);
        // A program that fails or cannot be run counts as refusing. Only a program that gives no
        // answer within the time counts as unanswered.
        EXPECT_EQ(TaskRunner::run(VirtiofsDaemon::migratesState(example.program, example.time)), example.support);
    }
}

// start must throw rather than return. ADD_FAILURE records a missing folder that was served
// anyway.
TEST_F(VirtiofsDaemonTest, AFolderThatCannotBeMountedFailsWithWhatTheDaemonSaid)
{
    VirtiofsDaemon daemon;
    try {
        TaskRunner::run(daemon.start(launch(SingleDirectoryShare{{m_directory.path() + QStringLiteral("/gone"), false}})));
        ADD_FAILURE() << "a missing folder was served";
    } catch (const VirtualizationError &error) {
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("The shared-folder server could not start"))) << error.what();
        // The folder's name must appear in the message, as startFailure puts it there for a
        // missing device.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("gone"))) << error.what();
    }
}

// The probe uses the default time and a script placed where a daemon would be. The script answers
// with the migration feature only when the stray descriptor's number is absent from its own /proc
// fd folder, so "migrates" shows the descriptor was not passed on.
TEST(VirtiofsDaemonProbeTest, TheProbedProgramHoldsNoDescriptorOfTheApplication)
{
    const QTemporaryDir directory;
    const StrayDescriptor stray;
    const QString program = directory.path() + QStringLiteral("/virtiofsd");
    // Claims migration only when the descriptor did not reach it.
    StrayDescriptor::writeScript(
        program, "[ -e /proc/$$/fd/" + QByteArray::number(stray.number()) + " ] || echo '{\"features\":[\"migrate-precopy\"]}'");
    EXPECT_EQ(TaskRunner::run(VirtiofsDaemon::migratesState(program)), VirtiofsDaemon::MigrationSupport::migrates);
}

} // namespace
