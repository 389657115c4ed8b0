// SPDX-License-Identifier: MIT
#include "LoggingService.h"

#include "FromEventLoop.h"
#include "LogRecord.h"
#include "LogWriterProcess.h"
#include "LoneThreadFork.h"
#include "StalledLogFile.h"
#include "StalledStandardStream.h"
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

const QRegularExpression linePattern(QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] \[(.*)\] (.*)$)"));

QString applicationLogOf(const TemporaryHome &home) { return home.applicationData() + QStringLiteral("/Logs/app.log"); }

/// "line <n>" padded with "x" to about `length` characters.
QString numberedLine(int number, int length)
{
    QString line = QStringLiteral("line %1 ").arg(number);
    return line + QString(qMax(0, length - int(line.size())), QLatin1Char('x'));
}

/// What a log holds of numbered lines: their numbers in the order they stand, and the lines it says it dropped.
struct NumberedLog {
    QList<int> numbers;
    qint64 reportedDropped = 0;
    int reports = 0;

    bool numbersRise() const { return std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<int>()) == numbers.end(); }
};

/// The numbered lines of `text`, and the lines that `dropped` (its first group the count) says were dropped.
NumberedLog readNumberedLines(const QString &text, const QRegularExpression &dropped)
{
    static const QRegularExpression numbered(QStringLiteral(R"(\] line (\d+) x*$)"));
    NumberedLog log;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const auto match = numbered.match(line); match.hasMatch())
            log.numbers.append(match.captured(1).toInt());
        else if (const auto report = dropped.match(line); report.hasMatch()) {
            log.reportedDropped += report.captured(1).remove(QLatin1Char(',')).toLongLong();
            ++log.reports;
        }
    }
    return log;
}

NumberedLog readNumberedLog(const QString &path)
{
    static const QRegularExpression dropped(QStringLiteral(R"(\] \[Logging\] ([\d,]+) lines? (?:was|were) not written: the disk of the log did not keep up$)"));
    return readNumberedLines(readAll(path), dropped);
}

/// What standard output showed of numbered lines, and the lines it says it did not print.
NumberedLog readPrintedLines(const QByteArray &printed)
{
    static const QRegularExpression unprinted(QStringLiteral(R"(\] \[Logging\] ([\d,]+) lines? (?:was|were) not printed: standard output did not keep up$)"));
    return readNumberedLines(QString::fromUtf8(printed), unprinted);
}

/// A pipe's write end filled to the brim, as a terminal paused with Ctrl+S or a pipe that nobody reads: a write to it waits.
void fillToTheBrim(int pipeIn)
{
    ::fcntl(pipeIn, F_SETPIPE_SZ, 4096);
    // Filled through its own description, made non-blocking for that only.
    ::fcntl(pipeIn, F_SETFL, O_NONBLOCK);
    const QByteArray filling(4096, '\n');
    while (::write(pipeIn, filling.constData(), size_t(filling.size())) > 0) {
    }
    ::fcntl(pipeIn, F_SETFL, 0);
}

/// How long a test waits for the log's writer or a program of its own: only a test whose news never come waits so long.
constexpr std::chrono::minutes hangGuard(1);

/// The log's wait limit, shortened for as long as it lives.
struct ShortWaitLimit {
    explicit ShortWaitLimit(std::chrono::milliseconds limit) { LoggingService::setWaitLimit(limit); }
    ~ShortWaitLimit() { LoggingService::setWaitLimit(before); }
    const std::chrono::milliseconds before = LoggingService::waitLimit();
};

/**
 * Starts the log's ending program (or its copy at `program`) with `standardOutput` as its standard output, and
 * `standardError` as its standard error unless -1; -1 when it could not start.
 */
pid_t spawnEndingProgram(const QStringList &arguments, int standardOutput, int standardError = -1,
                         const QByteArray &program = QByteArrayLiteral(LOG_ENDING_PROGRAM))
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, standardOutput, 1);
    if (standardError >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardError, 2);
    QList<QByteArray> encoded{program};
    for (const QString &argument : arguments)
        encoded.append(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t started = -1;
    const int failure = ::posix_spawn(&started, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failure == 0 ? started : -1;
}

/**
 * Starts the log's ending program with its standard output, and its standard error too when `withErrors`, in the pipe
 * whose read end `output` answers; -1 when it could not start.
 */
pid_t startEndingProgram(const QStringList &arguments, int &output, bool withErrors = false)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t program = spawnEndingProgram(arguments, ends[1], withErrors ? ends[1] : -1);
    ::close(ends[1]);
    if (program < 0) {
        ::close(ends[0]);
        return -1;
    }
    output = ends[0];
    return program;
}

/**
 * Runs the log's ending program to its end: `atEnding` runs once it says it ends, and this returns once its
 * standard output closed, which its log's writer holds until all is written. Answers its wait status; what it
 * printed goes to `printed`.
 */
int runEndingProgram(const QStringList &arguments, const std::function<void()> &atEnding, QByteArray *printed = nullptr)
{
    int output = -1;
    const pid_t program = startEndingProgram(arguments, output);
    if (program < 0)
        return -1;
    QByteArray said;
    bool ended = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        said.append(buffer, got);
        if (!ended && said.contains("ending\n")) {
            ended = true;
            atEnding();
        }
    }
    ::close(output);
    if (!ended)
        atEnding();
    if (printed)
        *printed = said;
    int status = 0;
    ::waitpid(program, &status, 0);
    return status;
}

/// What a run of the log's ending program printed, and how it ended.
struct EndingProgramRun {
    QByteArray output;
    QByteArray errors;
    bool endedByItself = false;
    int status = -1;
};

/**
 * Runs the log's ending program (or its copy at `program`) and reads what it prints on standard output and standard
 * error as it goes. Once the program has ended, `afterItEnded` runs with what it printed so far (to let the log's
 * writer go on); this returns once the writer, which keeps both outputs open until it has written everything, has
 * closed them.
 */
EndingProgramRun runEndingProgramToTheEnd(const QStringList &arguments, const std::function<void(const QByteArray &output)> &afterItEnded,
                                          const QByteArray &program = QByteArrayLiteral(LOG_ENDING_PROGRAM))
{
    EndingProgramRun run;
    int output[2];
    int errors[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        ::close(output[0]);
        ::close(output[1]);
        return run;
    }
    const pid_t started = spawnEndingProgram(arguments, output[1], errors[1], program);
    ::close(output[1]);
    ::close(errors[1]);
    const int programEnd = started > 0 ? int(::syscall(SYS_pidfd_open, started, 0)) : -1;
    int open[2] = {output[0], errors[0]};
    QByteArray *const into[2] = {&run.output, &run.errors};
    bool ended = programEnd < 0;
    while (open[0] >= 0 || open[1] >= 0 || !ended) {
        pollfd watched[3] = {{open[0], POLLIN, 0}, {open[1], POLLIN, 0}, {ended ? -1 : programEnd, POLLIN, 0}};
        if (::poll(watched, 3, int(std::chrono::milliseconds(hangGuard).count())) <= 0)
            break;
        for (int index = 0; index < 2; ++index) {
            if (!watched[index].revents)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(open[index], buffer, sizeof buffer);
            if (got > 0) {
                into[index]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                ::close(open[index]);
                open[index] = -1;
            }
        }
        if (watched[2].revents) {
            ended = true;
            run.endedByItself = true;
            afterItEnded(run.output);
        }
    }
    for (const int end : open)
        if (end >= 0)
            ::close(end);
    if (programEnd >= 0)
        ::close(programEnd);
    if (started > 0) {
        if (!ended)
            ::kill(started, SIGKILL);
        ::waitpid(started, &run.status, 0);
    }
    return run;
}

/// The lines that `printed` says were not written, whatever kept them out of their log: of the log `file`, or of no log named.
qint64 toldUnwritten(const QByteArray &printed, const QString &file)
{
    static const QRegularExpression unwritten(QStringLiteral(R"(\] \[Logging\] ([\d,]+) lines?(?: of (.+))? (?:was|were) not written: )"));
    qint64 total = 0;
    for (auto matches = unwritten.globalMatch(QString::fromUtf8(printed)); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        if (match.captured(2).isEmpty() || match.captured(2) == file)
            total += match.captured(1).remove(QLatin1Char(',')).toLongLong();
    }
    return total;
}

} // namespace

TEST(LoggingServiceTest, LineFormatCarriesMillisecondsAndUtc)
{
    qputenv("TZ", "Pacific/Auckland");
    const QString line = LoggingService::formatLine(QStringLiteral("Loaded 2 VM bundle(s)"), QStringLiteral("Store"));
    qunsetenv("TZ");
    ASSERT_TRUE(line.endsWith(QLatin1Char('\n')));
    const auto match = linePattern.match(line.chopped(1));
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("Store"));
    EXPECT_EQ(match.captured(2), QStringLiteral("Loaded 2 VM bundle(s)"));
    EXPECT_EQ(line.indexOf(QLatin1Char(']')), 25); // "[" + 24 characters of timestamp

    const QString empty = LoggingService::formatLine({}, {});
    EXPECT_TRUE(empty.endsWith(QStringLiteral("] [] \n")));
}

TEST(LoggingServiceTest, MessagesGoToTheBundleLogOrTheApplicationLogNeverBoth)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    const LoggingService logging;

    logging.log(QStringLiteral("first"), QStringLiteral("Runtime"), bundle);
    logging.log(QStringLiteral("second"), QStringLiteral("Runtime"), bundle);
    logging.log(QStringLiteral("general"), QStringLiteral("Library"));
    ASSERT_TRUE(LoggingService::flush(hangGuard));

    const QStringList bundleLines = readAll(bundle + QStringLiteral("/Logs/duvuzodovevav.log")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(bundleLines.size(), 2);
    EXPECT_TRUE(bundleLines[0].endsWith(QStringLiteral("[Runtime] first")));
    EXPECT_TRUE(bundleLines[1].endsWith(QStringLiteral("[Runtime] second")));

    const QString appLog = readAll(home.applicationData() + QStringLiteral("/Logs/app.log"));
    EXPECT_TRUE(appLog.contains(QStringLiteral("[Library] general")));
    EXPECT_FALSE(appLog.contains(QStringLiteral("first")));
}

TEST(LoggingServiceTest, AVanishedBundleIsNotRecreated)
{
    const TemporaryHome home;
    const QString gone = home.path() + QStringLiteral("/Unplugged.vm");
    const LoggingService logging;

    logging.log(QStringLiteral("about a missing VM"), QStringLiteral("Store"), gone);
    ASSERT_TRUE(LoggingService::flush(hangGuard));

    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(readAll(home.applicationData() + QStringLiteral("/Logs/app.log")).contains(QStringLiteral("about a missing VM")));
}

TEST(LoggingServiceTest, AnUnwritableLogIsReportedAndTheCallReturns)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Locked.vm");
    // A folder where the log file belongs makes every open fail.
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Logs/duvuzodovevav.log")));
    const LoggingService logging;

    testing::internal::CaptureStdout();
    logging.log(QStringLiteral("cannot land"), QStringLiteral("Store"), bundle);
    ASSERT_TRUE(LoggingService::flush(hangGuard));
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_NE(output.find("[Store] cannot land\n"), std::string::npos);
    EXPECT_NE(output.find("\n[Logging] Failed to write log: "), std::string::npos);
}

TEST(LoggingServiceTest, ALinkPlantedAsTheBundleLogIsNotFollowed)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Imported.vm");
    const QString victim = home.path() + QStringLiteral("/victim.txt");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Logs")));
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("untouched");
    target.close();
    ASSERT_TRUE(QFile::link(victim, bundle + QStringLiteral("/Logs/duvuzodovevav.log")));

    testing::internal::CaptureStdout();
    LoggingService().log(QStringLiteral("must not land elsewhere"), QStringLiteral("Store"), bundle);
    ASSERT_TRUE(LoggingService::flush(hangGuard));
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(readAll(victim), QStringLiteral("untouched"));
    EXPECT_NE(output.find("[Logging] Failed to write log: "), std::string::npos);
}

TEST(LoggingServiceTest, LinkedFoldersOnTheWayKeepTheLogInsideTheBundle)
{
    const TemporaryHome home;
    const QString outside = home.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));

    // A Logs folder that is a link gives way to a folder of the bundle's own.
    const QString bundle = home.path() + QStringLiteral("/Imported.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    ASSERT_TRUE(QFile::link(outside, bundle + QStringLiteral("/Logs")));
    LoggingService().log(QStringLiteral("stays inside"), QStringLiteral("Store"), bundle);
    ASSERT_TRUE(LoggingService::flush(hangGuard));
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_FALSE(QFileInfo(bundle + QStringLiteral("/Logs")).isSymLink());
    EXPECT_TRUE(readAll(bundle + QStringLiteral("/Logs/duvuzodovevav.log")).contains(QStringLiteral("stays inside")));

    // A bundle folder that is itself a link gets no log in its target.
    const QString linked = home.path() + QStringLiteral("/Linked.vm");
    ASSERT_TRUE(QFile::link(outside, linked));
    LoggingService().log(QStringLiteral("about a linked bundle"), QStringLiteral("Store"), linked);
    ASSERT_TRUE(LoggingService::flush(hangGuard));
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_TRUE(readAll(home.applicationData() + QStringLiteral("/Logs/app.log")).contains(QStringLiteral("about a linked bundle")));
}

TEST(LoggingServiceTest, ALineCutByAWriterThatWasKilledInsideItIsEndedBeforeTheNextLine)
{
    const QByteArray whole = LoggingService::formatLine(QStringLiteral("before"), QStringLiteral("Runtime")).toUtf8();
    // What a writer killed in the middle of a long line leaves: the line's first page, and no line feed.
    const QByteArray cut = LoggingService::formatLine(QString(16 * 1024, QLatin1Char('x')), QStringLiteral("Runtime")).toUtf8().left(4096);
    struct Case {
        const char *name;
        QByteArray before;
        QByteArray cutLine;
    };
    const Case cases[] = {{"empty", {}, {}}, {"whole lines", whole, {}}, {"cut line", whole + cut, cut + "\xe2\x80\xa6"}};
    for (const bool ofBundle : {false, true}) {
        for (const Case &test : cases) {
            SCOPED_TRACE(std::string(test.name) + (ofBundle ? " in a bundle's log" : " in the application log"));
            const TemporaryHome home;
            const QString bundle = home.path() + QStringLiteral("/Dev.vm");
            const QString file = ofBundle ? bundle + QStringLiteral("/Logs/duvuzodovevav.log") : applicationLogOf(home);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            QFile log(file);
            ASSERT_TRUE(log.open(QIODevice::WriteOnly));
            log.write(test.before);
            log.close();

            LoggingService().log(QStringLiteral("next"), QStringLiteral("Runtime"), ofBundle ? bundle : QString());
            ASSERT_TRUE(LoggingService::flush(hangGuard));

            QList<QByteArray> lines = readAll(file).toUtf8().split('\n');
            ASSERT_EQ(lines.takeLast(), QByteArray());
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(linePattern.match(QString::fromUtf8(lines.last())).hasMatch()) << lines.last().left(200).toStdString();
            EXPECT_TRUE(lines.last().endsWith("] [Runtime] next"));
            lines.removeLast();
            if (!test.before.isEmpty())
                EXPECT_EQ(lines.takeFirst() + '\n', whole);
            if (!test.cutLine.isEmpty())
                EXPECT_EQ(lines.takeFirst(), test.cutLine);
            EXPECT_TRUE(lines.isEmpty());
        }
    }
}

TEST(LoggingServiceTest, ControlCharactersCannotForgeALine)
{
    const QString line = LoggingService::formatLine(QStringLiteral("Skipping Evil\n[2026-01-01T00:00:00.000Z] [Store] forged\r\x1b[2J.vm"),
                                                    QStringLiteral("Store"));
    EXPECT_EQ(line.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(line.endsWith(QStringLiteral("Skipping Evil\\n[2026-01-01T00:00:00.000Z] [Store] forged\\r\\u001b[2J.vm\n")));
}

TEST(LoggingServiceTest, TheGUIThreadHandsItsLinesToTheWriterAndEveryThreadsLinesLandInTheOrderLogged)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    const LoggingService logging;

    // From the event loop, as an action logs: the check fails this test if the GUI thread touches the log itself.
    runFromEventLoop([&] {
        logging.log(QStringLiteral("gui first"), QStringLiteral("Runtime"), bundle);
        std::thread worker([&] { logging.log(QStringLiteral("worker"), QStringLiteral("Runtime"), bundle); });
        worker.join();
        logging.log(QStringLiteral("gui last"), QStringLiteral("Runtime"), bundle);
        logging.log(QStringLiteral("general"), QStringLiteral("Library"));
    });
    ASSERT_TRUE(LoggingService::flush(hangGuard));

    const QStringList lines = readAll(bundle + QStringLiteral("/Logs/duvuzodovevav.log")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("gui first")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("worker")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("gui last")));
    EXPECT_TRUE(readAll(home.applicationData() + QStringLiteral("/Logs/app.log")).contains(QStringLiteral("[Library] general")));
}

TEST(LoggingServiceTest, NoLineIsLostHoweverTheProcessEndsRightAfterLoggingIt)
{
    struct Ending {
        const char *name;
        bool stalledDisk;
    };
    // On a disk that stalls, lines wait in memory for the writer: a crash still hands them on, and exit() waits; a
    // second thread that crashes meanwhile does not end the process before.
    const Ending endings[] = {{"kill", false}, {"abort", false}, {"segv", false}, {"_exit", false}, {"exit", false},
                              {"abort", true}, {"segv", true},   {"exit", true},  {"twice", true}};
    constexpr int lines = 2000;
    for (const Ending &ending : endings) {
        SCOPED_TRACE(std::string(ending.name) + (ending.stalledDisk ? " with a stalled disk" : ""));
        const TemporaryHome home;
        const QString bundle = home.path() + QStringLiteral("/Dev.vm");
        ASSERT_TRUE(QDir().mkpath(bundle));
        std::optional<StalledLogFile> stall;
        if (ending.stalledDisk)
            stall.emplace(applicationLogOf(home));
        const int lineLength = ending.stalledDisk ? 700 : 100;
        const int firstLength = ending.stalledDisk ? StalledLogFile::stallingLength : 40;

        runEndingProgram({QString::fromLatin1(ending.name), bundle, QString::number(lines), QString::number(lineLength), QString::number(firstLength)},
                         [&] {
                             if (stall)
                                 stall->release();
                         });

        const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
        EXPECT_EQ(log.numbers.size(), lines);
        EXPECT_TRUE(log.numbersRise());
        EXPECT_EQ(log.reports, 0);
        if (stall)
            EXPECT_FALSE(stall->releasedItself());
    }
}

TEST(LoggingServiceTest, TheGUIThreadNeverWaitsForAStalledDiskAndTheLogSaysHowManyLinesItDropped)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    StalledLogFile stall(applicationLogOf(home));
    const LoggingService logging;
    // Far more than the kernel and the writer's memory hold together: some lines must be dropped.
    constexpr int lines = 6000;

    testing::internal::CaptureStdout();
    runFromEventLoop([&] {
        logging.log(QString(StalledLogFile::stallingLength, QLatin1Char('s')), QStringLiteral("Start"));
        for (int number = 1; number <= lines; ++number)
            logging.log(numberedLine(number, 1000), QStringLiteral("Runtime"), bundle);
    });
    stall.release();
    ASSERT_TRUE(LoggingService::flush(hangGuard));
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(stall.releasedItself()) << "the GUI thread waited for the stalled disk";
    const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
    EXPECT_GT(log.reportedDropped, 0);
    EXPECT_EQ(log.numbers.size() + log.reportedDropped, lines);
    EXPECT_TRUE(log.numbersRise());
    EXPECT_NE(printed.find(" not written: the disk of the log did not keep up\n"), std::string::npos);
}

TEST(LoggingServiceTest, AForkedChildThatLogsFlushesAndExitsNeverWaitsForTheParentsWriter)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    StalledLogFile stall(applicationLogOf(home));
    // A line of the parent waits for the stalled disk while the child runs.
    runFromEventLoop([] { LoggingService().log(QString(StalledLogFile::stallingLength, QLatin1Char('s')), QStringLiteral("Start")); });

    const pid_t child = LoneThreadFork::fork();
    if (child == 0) {
        LoggingService().log(QStringLiteral("from the child"), QStringLiteral("Child"), bundle);
        LoggingService::flush();
        std::exit(0);
    }
    ASSERT_GT(child, 0);
    const int childEnd = int(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(childEnd, 0);
    pollfd ended{childEnd, POLLIN, 0};
    const bool endedByItself = ::poll(&ended, 1, int(std::chrono::milliseconds(std::chrono::minutes(1)).count())) == 1;
    ::close(childEnd);
    if (!endedByItself)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    stall.release();

    EXPECT_TRUE(endedByItself) << "the forked child hung in the log";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(readAll(bundle + QStringLiteral("/Logs/duvuzodovevav.log")).contains(QStringLiteral("[Child] from the child")));
}

TEST(LoggingServiceTest, AWorkerNeverWaitsForAStalledDiskBeyondTheWaitLimitAndTheLogCountsWhatItDropped)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    StalledLogFile stall(applicationLogOf(home), std::chrono::seconds(30));
    const ShortWaitLimit limit(std::chrono::milliseconds(100));
    const LoggingService logging;
    // More than the kernel and the writer's memory hold together: a worker, too, must drop some.
    constexpr int lines = 6000;

    runFromEventLoop([&] { logging.log(QString(StalledLogFile::stallingLength, QLatin1Char('s')), QStringLiteral("Start")); });
    bool flushedBesideTheStall = true;
    std::thread worker([&] {
        for (int number = 1; number <= lines; ++number)
            logging.log(numberedLine(number, 1000), QStringLiteral("Runtime"), bundle);
        flushedBesideTheStall = LoggingService::flush();
    });
    worker.join();
    stall.release();
    ASSERT_TRUE(LoggingService::flush(hangGuard));

    EXPECT_FALSE(stall.releasedItself()) << "a worker waited for the stalled disk";
    EXPECT_FALSE(flushedBesideTheStall) << "a flush beside a stalled disk said it got everything out";
    const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
    EXPECT_GT(log.reportedDropped, 0);
    EXPECT_EQ(log.numbers.size() + log.reportedDropped, lines);
    EXPECT_TRUE(log.numbersRise());
}

TEST(LoggingServiceTest, ACrashBesideAStalledDiskLeavesALogThatSaysHowManyLinesItLacks)
{
    constexpr int lines = 6000;
    for (const char *ending : {"abort", "segv"}) {
        SCOPED_TRACE(ending);
        const TemporaryHome home;
        const QString bundle = home.path() + QStringLiteral("/Dev.vm");
        ASSERT_TRUE(QDir().mkpath(bundle));
        StalledLogFile stall(applicationLogOf(home));

        runEndingProgram({QString::fromLatin1(ending), bundle, QString::number(lines), QStringLiteral("1000"),
                          QString::number(StalledLogFile::stallingLength)},
                         [&] { stall.release(); });

        const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
        EXPECT_GT(log.reportedDropped, 0);
        EXPECT_EQ(log.numbers.size() + log.reportedDropped, lines);
        EXPECT_TRUE(log.numbersRise());
        EXPECT_FALSE(stall.releasedItself());
    }
}

TEST(LoggingServiceTest, AKilledWriterIsReplacedAndALaterKillLosesNoLineHandedToTheNewOne)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    constexpr int lines = 2000;

    QByteArray printed;
    runEndingProgram({QStringLiteral("replace"), bundle, QString::number(lines), QStringLiteral("100")}, [] {}, &printed);

    EXPECT_TRUE(printed.contains("\nreplaced ")) << printed.toStdString();
    const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
    EXPECT_EQ(log.numbers.size(), lines);
    EXPECT_TRUE(log.numbersRise());
    const QString applicationLog = readAll(applicationLogOf(home));
    EXPECT_TRUE(applicationLog.contains(QStringLiteral("[Logging] The log's writer process ended (it was ended by signal 9): a new one is started")))
        << applicationLog.toStdString();
    EXPECT_TRUE(applicationLog.contains(QStringLiteral("[Logging] A new log's writer process took over the log's lines")));
}

TEST(LoggingServiceTest, AQuitBesideAStoppedWriterEndsAndSaysWhatTheWriterDidNotTake)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    // More than the pipe holds: some lines still wait in memory when the application quits.
    int output = -1;
    const pid_t program = startEndingProgram({QStringLiteral("quit"), bundle, QStringLiteral("3000"), QStringLiteral("1000")}, output, true);
    ASSERT_GT(program, 0);
    const int programEnd = int(::syscall(SYS_pidfd_open, program, 0));
    ASSERT_GE(programEnd, 0);

    // Its stopped writer holds the output open: read it until the program has ended, not to its end.
    QByteArray said;
    bool endedByItself = false;
    for (;;) {
        pollfd watched[2] = {{output, POLLIN, 0}, {programEnd, POLLIN, 0}};
        if (::poll(watched, 2, int(std::chrono::milliseconds(hangGuard).count())) <= 0)
            break;
        if (watched[0].revents & POLLIN) {
            char buffer[4096];
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got > 0) {
                said.append(buffer, got);
                continue;
            }
        }
        if (watched[1].revents) {
            endedByItself = true;
            break;
        }
    }
    // What it printed last is in the pipe by now.
    ::fcntl(output, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(output, buffer, sizeof buffer)) > 0;)
        said.append(buffer, got);
    if (!endedByItself)
        ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    ::close(programEnd);
    ::close(output);
    static const QRegularExpression writerLine(QStringLiteral(R"(writer (\d+)\n)"));
    const auto writer = writerLine.match(QString::fromLatin1(said));
    if (writer.hasMatch() && writer.captured(1).toInt() > 0)
        ::kill(pid_t(writer.captured(1).toInt()), SIGKILL);

    EXPECT_TRUE(endedByItself) << "the quit waited for the stopped writer";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    static const QRegularExpression unwritten(
        QStringLiteral(R"(\[Logging\] [\d,]+ lines(?: of .+)? were not written: the log's writer did not take them before the application ended\n)"));
    EXPECT_TRUE(unwritten.match(QString::fromUtf8(said)).hasMatch()) << said.right(2000).toStdString();
}

TEST(LoggingServiceTest, LinesTheLogCouldNotTakeBeforeTheEndAreCountedOnceOnStandardError)
{
    struct Ending {
        const char *name;
        /// A disk that stalls for longer than the log waits; else the writer is stopped.
        bool stalledDisk;
    };
    // A quit beside a stopped writer, and a crash beside a disk that answers only once the process has gone: lines
    // still in memory then die with the process, and so do the counts of lines dropped before.
    const Ending endings[] = {{"quit", false}, {"abort", true}, {"segv", true}};
    constexpr int lines = 6000;
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        const TemporaryHome home;
        const QString bundle = home.path() + QStringLiteral("/Dev.vm");
        ASSERT_TRUE(QDir().mkpath(bundle));
        std::optional<StalledLogFile> stall;
        QStringList arguments{QString::fromLatin1(ending.name), bundle, QString::number(lines), QStringLiteral("1000")};
        if (ending.stalledDisk) {
            stall.emplace(applicationLogOf(home));
            arguments << QString::number(StalledLogFile::stallingLength) << QStringLiteral("100");
        }

        // Once the program has gone, its writer goes on and writes what the kernel held for it.
        const EndingProgramRun run = runEndingProgramToTheEnd(arguments, [&](const QByteArray &output) {
            if (stall)
                return stall->release();
            static const QRegularExpression writerLine(QStringLiteral(R"(writer (\d+)\n)"));
            if (const auto writer = writerLine.match(QString::fromLatin1(output)); writer.hasMatch() && writer.captured(1).toInt() > 0)
                ::kill(pid_t(writer.captured(1).toInt()), SIGCONT);
        });

        ASSERT_TRUE(run.endedByItself);
        const QString file = bundle + QStringLiteral("/Logs/duvuzodovevav.log");
        const NumberedLog log = readNumberedLog(file);
        EXPECT_TRUE(log.numbersRise());
        // Each line is in the log, or counted in the log, or counted on standard error: once.
        const qint64 onStandardError = toldUnwritten(run.errors, file);
        EXPECT_GT(onStandardError, 0) << run.errors.right(2000).toStdString();
        EXPECT_EQ(log.numbers.size() + log.reportedDropped + onStandardError, lines);
        // Standard output echoes no count the log does not hold.
        EXPECT_LE(toldUnwritten(run.output, file), log.reportedDropped) << run.output.right(2000).toStdString();
        if (stall)
            EXPECT_FALSE(stall->releasedItself());
    }
}

TEST(LoggingServiceTest, AWriterProgramThatEndsAtOnceIsToldOnceWithItsReasonAndNotStartedAgain)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    // The writer program is looked for beside the running program: a copy of the ending program gets a broken one.
    const QString programs = home.path() + QStringLiteral("/programs");
    ASSERT_TRUE(QDir().mkpath(programs));
    const QString program = programs + QStringLiteral("/log_ending_program");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LOG_ENDING_PROGRAM), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    const QString writer = QFileInfo(LogWriterProcess::program()).fileName();
    {
        QFile broken(programs + QLatin1Char('/') + writer);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("#!/bin/sh\necho started >> \"$(dirname \"$0\")/starts\"\nexit 3\n");
    }
    ASSERT_TRUE(QFile::setPermissions(programs + QLatin1Char('/') + writer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    constexpr int lines = 200;

    // The log waits for as long as its lines take: the application writes them itself.
    const EndingProgramRun run = runEndingProgramToTheEnd(
        {QStringLiteral("exit"), bundle, QString::number(lines), QStringLiteral("100"), QStringLiteral("40"),
         QString::number(std::chrono::milliseconds(hangGuard).count())},
        [](const QByteArray &) {}, QFile::encodeName(program));

    ASSERT_TRUE(run.endedByItself);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(readAll(programs + QStringLiteral("/starts")), QStringLiteral("started\n"));
    const QStringList notes = readAll(applicationLogOf(home)).split(QLatin1Char('\n')).filter(QStringLiteral("[Logging] The log's writer"));
    ASSERT_EQ(notes.size(), 1) << notes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(notes[0].contains(QStringLiteral("exited with status 3"))) << notes[0].toStdString();
    const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
    EXPECT_EQ(log.numbers.size(), lines);
    EXPECT_TRUE(log.numbersRise());
}

TEST(LoggingServiceTest, AStandardOutputThatNobodyReadsHoldsUpNoActionAndSaysHowManyLinesItDidNotPrint)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    const LoggingService logging;
    // The log's writer runs before the output stops: one started while it is stalled would keep the stalled pipe.
    logging.log(QStringLiteral("before the terminal stops"), QStringLiteral("Start"));
    ASSERT_TRUE(LoggingService::flush(hangGuard));
    // Far more than standard output's echo holds: some lines must be left out of it.
    constexpr int lines = 3000;

    StalledStandardStream stall({STDOUT_FILENO});
    // From the event loop, as actions log: each call returns although standard output takes nothing.
    runFromEventLoop([&] {
        for (int number = 1; number <= lines; ++number)
            logging.log(numberedLine(number, 1000), QStringLiteral("Runtime"), bundle);
    });
    // And the window answers what comes next, a Quit as any other event.
    bool answered = false;
    runFromEventLoop([&] { answered = true; });
    stall.release();
    const bool flushed = LoggingService::flush(hangGuard);
    const QByteArray printed = stall.end();

    EXPECT_FALSE(stall.releasedItself()) << "the GUI thread waited for standard output";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(flushed);
    // Standard output shows the lines it took, in order, and says how many it did not.
    const NumberedLog shown = readPrintedLines(printed);
    EXPECT_GT(shown.reportedDropped, 0) << printed.right(2000).toStdString();
    EXPECT_EQ(shown.numbers.size() + shown.reportedDropped, lines);
    EXPECT_TRUE(shown.numbersRise());
    // The log has them all.
    const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
    EXPECT_EQ(log.numbers.size(), lines);
    EXPECT_TRUE(log.numbersRise());
}

TEST(LoggingServiceTest, AQuitBesideAStandardOutputThatNobodyReadsEndsAndTheLogSaysHowManyLinesWereNotPrinted)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    constexpr int lines = 2000;
    // The program's standard output is full and nobody reads it until the program has ended.
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    fillToTheBrim(output[1]);
    const pid_t program = spawnEndingProgram({QStringLiteral("quiet"), bundle, QString::number(lines), QStringLiteral("100")}, output[1]);
    ::close(output[1]);
    ASSERT_GT(program, 0);
    const int programEnd = int(::syscall(SYS_pidfd_open, program, 0));
    ASSERT_GE(programEnd, 0);

    pollfd ended{programEnd, POLLIN, 0};
    const bool endedByItself = ::poll(&ended, 1, int(std::chrono::milliseconds(hangGuard).count())) == 1;
    ::close(programEnd);
    if (!endedByItself)
        ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    // Its log's writer keeps the output until it has written everything: read to its end before reading the logs.
    char buffer[65536];
    for (ssize_t got = 0; (got = ::read(output[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);) {
    }
    ::close(output[0]);

    EXPECT_TRUE(endedByItself) << "the quit waited for standard output";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const QString applicationLog = readAll(applicationLogOf(home));
    static const QRegularExpression unprinted(QStringLiteral(
        R"(\] \[Logging\] [\d,]+ lines? (?:was|were) not printed: standard output did not take (?:it|them) before the application ended\n)"));
    EXPECT_TRUE(unprinted.match(applicationLog).hasMatch()) << applicationLog.right(2000).toStdString();
    const NumberedLog log = readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log"));
    EXPECT_EQ(log.numbers.size(), lines);
    EXPECT_TRUE(log.numbersRise());
}

TEST(LoggingServiceTest, TheLogsWriterWritesOnAndEndsBesideAStandardOutputThatNobodyReads)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    ASSERT_TRUE(QDir().mkpath(bundle));
    // An application log that cannot be written (a folder in its place): each of its lines is a failure to tell.
    const QString applicationLog = applicationLogOf(home);
    ASSERT_TRUE(QDir().mkpath(applicationLog));
    int records[2];
    int replies[2];
    int output[2];
    ASSERT_EQ(::pipe2(records, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    fillToTheBrim(output[1]);
    // The application has gone: the writer tells its failures on the standard output it left, which nobody reads.
    ::close(replies[0]);
    const QByteArray program = QFile::encodeName(LogWriterProcess::program());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, records[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    char *const arguments[] = {const_cast<char *>(program.constData()), nullptr};
    pid_t writer = -1;
    ASSERT_EQ(::posix_spawn(&writer, program.constData(), &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (const int end : {records[0], replies[1], output[1]})
        ::close(end);
    const int writerEnd = int(::syscall(SYS_pidfd_open, writer, 0));
    ASSERT_GE(writerEnd, 0);

    constexpr int failing = 50;
    QByteArray stream;
    for (int number = 1; number <= failing + 1; ++number) {
        LogRecord record;
        record.sequence = std::uint64_t(number);
        record.applicationLog = QFile::encodeName(applicationLog);
        // The last line goes to a log that can be written, behind every failure.
        if (number > failing)
            record.bundle = QFile::encodeName(bundle);
        record.text = LoggingService::formatLine(numberedLine(number, 100), QStringLiteral("Runtime")).toUtf8();
        stream += record.encoded();
    }
    ASSERT_EQ(::write(records[1], stream.constData(), size_t(stream.size())), stream.size());
    ::close(records[1]);

    pollfd ended{writerEnd, POLLIN, 0};
    const bool endedByItself = ::poll(&ended, 1, int(std::chrono::milliseconds(hangGuard).count())) == 1;
    ::close(writerEnd);
    if (!endedByItself)
        ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ::close(output[0]);

    EXPECT_TRUE(endedByItself) << "the log's writer waited for standard output";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readNumberedLog(bundle + QStringLiteral("/Logs/duvuzodovevav.log")).numbers, QList<int>{failing + 1});
}
