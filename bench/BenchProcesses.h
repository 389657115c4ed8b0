// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <csignal>
#include <optional>
#include <spawn.h>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

/// The display benches' other processes: the X server they show their windows on and the clients they start.
namespace BenchProcesses {

/// Starts the program `arguments` names (found on the PATH) with them; its pid, or none.
inline std::optional<pid_t> spawn(const QStringList &arguments)
{
    std::vector<QByteArray> encoded;
    for (const QString &argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    return pid;
}

/// Ends the process `pid` and waits for it.
inline void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

/// Starts Xvfb with a screen of `screen` (as "2560x1600x24") and makes it this process's display; its pid, or none.
inline std::optional<pid_t> startXServer(const QString &screen)
{
    std::array<int, 2> pipe {};
    if (::pipe(pipe.data()) != 0)
        return std::nullopt;
    const std::optional<pid_t> pid = spawn({QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QString::number(pipe[1]),
        QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ::close(pipe[1]);
    if (!pid)
        return std::nullopt;
    std::array<char, 16> display {};
    const ssize_t got = ::read(pipe[0], display.data(), display.size() - 1);
    ::close(pipe[0]);
    if (got <= 0) {
        end(*pid);
        return std::nullopt;
    }
    qputenv("DISPLAY", ":" + QByteArray(display.data(), got).trimmed());
    return pid;
}

/// Keeps the GUI thread's event loop running for `duration` (the console runs in this process); it sleeps while
/// there is nothing to do, so that it costs the console no CPU of its own.
inline void run(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace BenchProcesses
