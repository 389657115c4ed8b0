// SPDX-License-Identifier: MIT
// A program that logs and then ends as told, for the tests and the bench of the log's endings.
//
//   log_ending_program <ending> <bundle> <lines> <line length> [<first line length>]
//
// From inside its event loop it logs one line of <first line length> characters (default 40) to the application
// log, then <lines> lines "line <n> <padding>" of about <line length> characters to the bundle's log, prints
// "ending" and ends: "kill" (SIGKILL), "abort", "segv" (SIGSEGV), "_exit" or "exit". The writer of its log keeps
// its standard output open until it has written everything: read it to its end before reading the logs.
#include "LoggingService.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s kill|abort|segv|_exit|exit <bundle> <lines> <line length> [<first line length>]\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const QByteArray ending = argv[1];
    const QString bundle = QString::fromLocal8Bit(argv[2]);
    const int lines = std::atoi(argv[3]);
    const int length = std::atoi(argv[4]);
    const int firstLength = argc > 5 ? std::atoi(argv[5]) : 40;

    QTimer::singleShot(0, &application, [&] {
        const LoggingService logging;
        logging.log(QString(firstLength, QLatin1Char('s')), QStringLiteral("Start"));
        for (int number = 1; number <= lines; ++number) {
            QString line = QStringLiteral("line %1 ").arg(number);
            line += QString(qMax(0, length - int(line.size())), QLatin1Char('x'));
            logging.log(line, QStringLiteral("Ending"), bundle);
        }
        std::fputs("ending\n", stdout);
        std::fflush(stdout);
        if (ending == "kill")
            ::raise(SIGKILL);
        else if (ending == "abort")
            std::abort();
        else if (ending == "segv")
            ::raise(SIGSEGV); // a fault of its own would be reported first by the undefined-behaviour sanitizer
        else if (ending == "_exit")
            ::_exit(0);
        else
            std::exit(0);
    });
    return QCoreApplication::exec();
}
