// SPDX-License-Identifier: MIT
// The log's two promises, measured:
//  - lines lost when a process ends right after logging 2,000 lines from its event loop (SIGKILL, abort(), _exit(),
//    exit()), on a healthy disk: the goal is none;
//  - the longest single log() on the GUI thread while the log's writer is stalled for 3 s by a disk that takes no
//    writes, for the application log and for a VM's own log: the goal is at most 50 ms.
//
//   log_stall_bench [<lines beside the stall> (5000)] [<runs per ending> (2)]
#include "BenchSupport.h"
#include "LoggingService.h"
#include "TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

QString numberedLine(int number, int length)
{
    QString line = QStringLiteral("line %1 ").arg(number);
    return line + QString(qMax(0, length - int(line.size())), QLatin1Char('x'));
}

int countNumbered(const QByteArray &log)
{
    static const QRegularExpression numbered(QStringLiteral(R"(\] line \d+ x*$)"), QRegularExpression::MultilineOption);
    return int(QString::fromUtf8(log).count(numbered));
}

qint64 reportedDropped(const QByteArray &log)
{
    static const QRegularExpression dropped(QStringLiteral(R"(\[Logging\] ([\d,]+) lines? (?:was|were) not written)"));
    qint64 total = 0;
    auto matches = dropped.globalMatch(QString::fromUtf8(log));
    while (matches.hasNext())
        total += matches.next().captured(1).remove(QLatin1Char(',')).toLongLong();
    return total;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Runs the ending program and waits until its log's writer has closed the output it holds.
void runEnding(const char *ending, const QString &bundle, int lines)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    QByteArray bundleBytes = QFile::encodeName(bundle);
    QByteArray count = QByteArray::number(lines);
    char program[] = LOG_ENDING_PROGRAM;
    char length[] = "100";
    char *const argv[] = {program, const_cast<char *>(ending), bundleBytes.data(), count.data(), length, nullptr};
    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    char buffer[4096];
    while (failure == 0 && ::read(output[0], buffer, sizeof buffer) > 0) {
    }
    ::close(output[0]);
    if (failure == 0)
        ::waitpid(pid, nullptr, 0);
}

/// A FIFO in place of the application log whose reader takes nothing for `stall`, then everything until stop().
class StallingFifo
{
public:
    StallingFifo(const QString &path, std::chrono::milliseconds stall)
    {
        QDir().mkpath(QFileInfo(path).path());
        ::mkfifo(QFile::encodeName(path).constData(), 0644);
        m_fifo = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(m_fifo, F_SETPIPE_SZ, 4096);
        m_reader = std::thread([this, stall] {
            std::this_thread::sleep_for(stall);
            char buffer[65536];
            for (;;) {
                pollfd readable{m_fifo, POLLIN, 0};
                ::poll(&readable, 1, 50);
                const ssize_t got = ::read(m_fifo, buffer, sizeof buffer);
                if (got > 0)
                    m_received.append(buffer, got);
                else if (m_stop)
                    return;
            }
        });
    }
    QByteArray stop()
    {
        m_stop = true;
        m_reader.join();
        ::close(m_fifo);
        return m_received;
    }

private:
    int m_fifo = -1;
    std::atomic<bool> m_stop{false};
    QByteArray m_received;
    std::thread m_reader;
};

struct StallFigures {
    double longestMs = 0;
    double loopMs = 0;
    int written = 0;
    qint64 dropped = 0;
};

/// Logs `lines` lines from the event loop beside a writer stalled for 3 s, to the application log or a bundle's.
StallFigures measureStall(bool toBundle, int lines)
{
    const TemporaryHome home;
    const QString bundle = home.path() + QStringLiteral("/Dev.vm");
    QDir().mkpath(bundle);
    StallingFifo fifo(home.applicationData() + QStringLiteral("/Logs/app.log"), std::chrono::seconds(3));
    const LoggingService logging;
    StallFigures figures;
    std::fflush(stdout);
    // The lines printed on the way are not the bench's output.
    const int savedOutput = ::dup(1);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(nowhere, 1);
    QTimer::singleShot(0, [&] {
        const Clock::time_point loopStart = Clock::now();
        // A first line longer than the FIFO holds: the writer waits on it.
        logging.log(QString(16 * 1024, QLatin1Char('s')), QStringLiteral("Start"));
        for (int number = 1; number <= lines; ++number) {
            const QString line = numberedLine(number, 1000);
            const Clock::time_point start = Clock::now();
            logging.log(line, QStringLiteral("Runtime"), toBundle ? bundle : QString());
            figures.longestMs = std::max(figures.longestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        figures.loopMs = std::chrono::duration<double, std::milli>(Clock::now() - loopStart).count();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // Waits out the stall, which outlasts the log's own wait limit.
    LoggingService::flush(std::chrono::minutes(1));
    std::fflush(stdout);
    ::dup2(savedOutput, 1);
    ::close(savedOutput);
    ::close(nowhere);
    const QByteArray applicationLog = fifo.stop();
    const QByteArray log = toBundle ? readFile(bundle + QStringLiteral("/Logs/duvuzodovevav.log")) : applicationLog;
    figures.written = countNumbered(log);
    figures.dropped = reportedDropped(log);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int stallLines = BenchSupport::argument(arguments, 1, 5000);
    const int runs = BenchSupport::argument(arguments, 2, 2);
    constexpr int endingLines = 2000;

    std::printf("Lines lost of %d logged from the event loop right before the process ends (goal: 0)\n", endingLines);
    for (const char *ending : {"kill", "abort", "_exit", "exit"}) {
        std::printf("  %-6s", ending);
        for (int run = 0; run < runs; ++run) {
            const TemporaryHome home;
            const QString bundle = home.path() + QStringLiteral("/Dev.vm");
            QDir().mkpath(bundle);
            runEnding(ending, bundle, endingLines);
            std::printf(" %d", endingLines - countNumbered(readFile(bundle + QStringLiteral("/Logs/duvuzodovevav.log"))));
        }
        std::printf("\n");
    }

    std::printf("Longest log() on the GUI thread, %d lines of 1 KB beside a writer stalled 3 s (goal: at most 50 ms)\n", stallLines);
    for (const bool toBundle : {false, true}) {
        const StallFigures figures = measureStall(toBundle, stallLines);
        std::printf("  %-16s longest %.2f ms, all lines %.0f ms; written %d, dropped and reported %lld, unaccounted %lld\n",
                    toBundle ? "a VM's log" : "application log", figures.longestMs, figures.loopMs, figures.written,
                    static_cast<long long>(figures.dropped), static_cast<long long>(stallLines - figures.written - figures.dropped));
    }
    return 0;
}
