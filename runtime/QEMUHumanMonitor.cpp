// SPDX-License-Identifier: MIT
#include "QEMUHumanMonitor.h"

#include "FileDescriptor.h"
#include "SignalWaiter.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <fcntl.h>

namespace {

enum Outcome { connected, answered, failed };

constexpr QByteArrayView prompt = "(qemu) ";

// Clamped at zero, so a deadline that has already passed gives a wait of 0 ms rather than a
// negative one.
std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

} // namespace

namespace {

/// Whether the command was written, and what QEMU answered before its next prompt (none when it did not, in time).
struct Exchange {
    bool written = false;
    std::optional<QByteArray> answer;
};

QCoro::Task<Exchange> exchange(QString socketPath, QByteArray command, std::chrono::milliseconds timeout)
{
    // The folder is opened only as a path so that the socket can be named /proc/self/fd/N/name,
    // which stays short however deep the folder lies. The descriptor lives until the coroutine
    // ends. If the folder cannot be opened, the result is an Exchange that was neither written nor
    // answered.
    const FileDescriptor folder(::open(QFile::encodeName(QFileInfo(socketPath).absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        co_return Exchange{};
    const QString shortPath = QStringLiteral("/proc/self/fd/%1/%2").arg(folder.get()).arg(QFileInfo(socketPath).fileName());

    // A single deadline covers both the connection and the answer. For example, with a 2 s timeout
    // and 0.5 s spent connecting, 1.5 s are left for the prompt.
    const QDeadlineTimer deadline(timeout);
    QLocalSocket monitor;
    {
        SignalWaiter waiter;
        waiter.watch(&monitor, &QLocalSocket::connected, connected);
        waiter.watch(&monitor, &QLocalSocket::errorOccurred, failed);
        monitor.connectToServer(shortPath);
        // An error and a wait that runs out both end the exchange unwritten.
        if (co_await waiter.wait(remaining(deadline)) != connected)
            co_return Exchange{};
    }

    // The greeting ends in a prompt; the prompt after it means the command was taken, and what came between is its answer.
    QByteArray received;
    SignalWaiter waiter;
    // The wait ends once two prompts have been read. The first closes the greeting and the second
    // follows the command's answer.
    waiter.watch(&monitor, &QLocalSocket::readyRead, answered, [&](const auto &...) {
        received += monitor.readAll();
        return received.count(prompt) >= 2;
    });
    // A closed connection also ends the wait. With no second prompt, send() still counts the
    // command as written, but ask() gets no answer.
    waiter.watch(&monitor, &QLocalSocket::disconnected, answered);
    if (monitor.write(command + '\n') < 0)
        co_return Exchange{};
    monitor.flush();
    co_await waiter.wait(remaining(deadline));
    const qsizetype first = received.indexOf(prompt);
    // The search for the second prompt starts past the end of the first, so the same prompt is
    // never found twice.
    const qsizetype second = first < 0 ? -1 : received.indexOf(prompt, first + prompt.size());
    if (second < 0)
        co_return Exchange{true, std::nullopt};
    // The answer is the text between the two prompts. For example, with the first prompt at 10, a
    // prompt size of 7 and the second at 40, this is mid(17, 23).
    co_return Exchange{true, received.mid(first + prompt.size(), second - first - prompt.size())};
}

} // namespace

QCoro::Task<bool> QEMUHumanMonitor::send(QString socketPath, QByteArray command, std::chrono::milliseconds timeout)
{
    co_return (co_await exchange(std::move(socketPath), std::move(command), timeout)).written;
}

QCoro::Task<std::optional<QByteArray>> QEMUHumanMonitor::ask(QString socketPath, QByteArray command, std::chrono::milliseconds timeout)
{
    co_return (co_await exchange(std::move(socketPath), std::move(command), timeout)).answer;
}
