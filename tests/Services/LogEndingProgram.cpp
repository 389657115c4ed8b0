// SPDX-License-Identifier: MIT
// A program that logs and then ends as told, for the tests and the bench of the log's endings.
//
//   log_ending_program <ending> <bundle> <lines> <line length> [<first line length> [<wait limit in ms>]]
//
// With a wait limit, the log waits so long at most (LoggingService::setWaitLimit()) from the start.
// From inside its event loop it logs one line of <first line length> characters (default 40) to the application
// log, then <lines> lines "line <n> <padding>" of about <line length> characters to the bundle's log, prints
// "ending" and ends: "kill" (SIGKILL), "abort", "segv" (SIGSEGV), "_exit" or "exit". Three endings do more or less:
//  - "quit": the log's writer process is stopped (SIGSTOP) before the numbered lines, as a disk that hangs stops it,
//    and the log's wait limit is 100 ms; it prints "writer <pid>", and ends as the application quits: the event loop
//    returns, the log is flushed and main() returns;
//  - "replace": the log's writer process is killed before the numbered lines and the log flushed; it prints
//    "replaced <pid>" with the writer process that runs then, or "not replaced", and ends with SIGKILL;
//  - "quiet": it prints nothing of its own (its standard output may be a pipe that nobody reads), and ends as the
//    application quits;
//  - "twice": it aborts, and a second thread, once the first waits inside its crash handler, prints "ending" and
//    raises SIGSEGV; the log's wait limit is the tests' hang guard by then, so the first crash's hand-over of the
//    log waits for a stalled disk for as long as the test does.
// The writer of its log keeps its standard output open until it has written everything: read it to its end before
// reading the logs (after a "quit", end the stopped writer first).
#include "LoggingService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

/// Whether the thread `thread` of this process sleeps (in a call that waits), as /proc tells.
bool isAsleep(pid_t thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const QByteArray line = status.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd > 0 && line.mid(nameEnd + 2, 1) == "S";
}

/// The log's writer process among this process's children, or 0.
pid_t logWriter()
{
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(thread));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : children.readAll().split(' ')) {
            QFile name(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child.trimmed())));
            if (!child.trimmed().isEmpty() && name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Log writer")
                return pid_t(child.trimmed().toInt());
        }
    }
    return 0;
}

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s kill|abort|segv|_exit|exit|quit|replace|quiet <bundle> <lines> <line length> [<first line length> [<wait limit in ms>]]\n",
                     argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const QByteArray ending = argv[1];
    const QString bundle = QString::fromLocal8Bit(argv[2]);
    const int lines = std::atoi(argv[3]);
    const int length = std::atoi(argv[4]);
    const int firstLength = argc > 5 ? std::atoi(argv[5]) : 40;
    if (argc > 6)
        LoggingService::setWaitLimit(std::chrono::milliseconds(std::atoi(argv[6])));
    constexpr std::chrono::minutes hangGuard(1);

    QTimer::singleShot(0, &application, [&] {
        const LoggingService logging;
        logging.log(QString(firstLength, QLatin1Char('s')), QStringLiteral("Start"));
        if (ending == "quit") {
            LoggingService::flush(hangGuard);
            LoggingService::setWaitLimit(std::chrono::milliseconds(100));
            const pid_t writer = logWriter();
            ::kill(writer, SIGSTOP);
            say("writer " + QByteArray::number(writer) + '\n');
        } else if (ending == "replace") {
            LoggingService::flush(hangGuard);
            const pid_t writer = logWriter();
            const int writerEnd = int(::syscall(SYS_pidfd_open, writer, 0));
            ::kill(writer, SIGKILL);
            pollfd ended{writerEnd, POLLIN, 0};
            ::poll(&ended, 1, -1);
            ::close(writerEnd);
            // Answered by the writer that took over, or by this process writing its log itself.
            LoggingService::flush(hangGuard);
            // The replacement is started as soon as the death is seen, and takes its name once it runs: it is looked for
            // until then.
            pid_t replacement = 0;
            const QDeadlineTimer deadline(hangGuard);
            while ((replacement = logWriter()) == 0 && !deadline.hasExpired())
                QThread::msleep(1);
            say(replacement != 0 ? "replaced " + QByteArray::number(replacement) + '\n' : QByteArray("not replaced\n"));
        }
        for (int number = 1; number <= lines; ++number) {
            QString line = QStringLiteral("line %1 ").arg(number);
            line += QString(qMax(0, length - int(line.size())), QLatin1Char('x'));
            logging.log(line, QStringLiteral("Ending"), bundle);
        }
        if (ending == "quiet")
            return QCoreApplication::quit();
        if (ending == "twice") {
            LoggingService::setWaitLimit(hangGuard);
            static std::atomic<pid_t> first{0};
            std::thread([] {
                // Nothing before the abort sleeps on the crashing thread: asleep once it aborted, it waits in its handler.
                while (first.load() == 0 || !isAsleep(first.load()))
                    QThread::usleep(100);
                say("ending\n");
                ::raise(SIGSEGV);
            }).detach();
            first.store(::gettid());
            std::abort();
        }
        say("ending\n");
        if (ending == "kill" || ending == "replace")
            ::raise(SIGKILL);
        else if (ending == "abort")
            std::abort();
        else if (ending == "segv")
            ::raise(SIGSEGV); // a fault of its own would be reported first by the undefined-behaviour sanitizer
        else if (ending == "_exit")
            ::_exit(0);
        else if (ending == "quit")
            QCoreApplication::quit();
        else
            std::exit(0);
    });
    const int status = QCoreApplication::exec();
    // As the application quits.
    LoggingService::flush();
    return status;
}
