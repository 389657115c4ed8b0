// SPDX-License-Identifier: MIT
#include "ConsoleEcho.h"

#include "LogDroppedCounts.h"
#include "WrittenPieces.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/uio.h>

namespace {

/// Lines handed to one writev(2).
constexpr int linesAtOnce = 64;

std::atomic<ConsoleEcho *> echoes[2] = {nullptr, nullptr};

/**
 * Writes `pieces` whole to `descriptor`, waiting for room for as long as it takes (the thread that calls this is
 * the one that may wait). Gives up on an error other than an interruption or a full non-blocking descriptor: a
 * closed or broken descriptor takes nothing, now or later.
 */
void writeAll(int descriptor, iovec *pieces, int count)
{
    while (count > 0) {
        const ssize_t written = ::writev(descriptor, pieces, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Another program made the shared description non-blocking: this thread waits for room all the same.
            pollfd room{descriptor, POLLOUT, 0};
            ::poll(&room, 1, -1);
            continue;
        }
        if (written <= 0)
            return;
        WrittenPieces::pass(pieces, count, std::size_t(written));
    }
}

void writeAll(int descriptor, const QByteArray &bytes)
{
    iovec piece{const_cast<char *>(bytes.constData()), std::size_t(bytes.size())};
    writeAll(descriptor, &piece, 1);
}

void echoQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // As Qt's own handler prints it on standard error, QT_MESSAGE_PATTERN included.
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return;
    ConsoleEcho::standardError().printLine(formatted);
    // Qt aborts the process once this returns: the message gets the exit's bounded wait first.
    if (type == QtFatalMsg)
        ConsoleEcho::finishUnlessStuck(ConsoleEcho::Clock::now() + ConsoleEcho::waitLimit);
}

} // namespace

ConsoleEcho &ConsoleEcho::standardOutput()
{
    // Never destroyed: a line may be printed by the destructor of another static, or by a thread while the process ends.
    static ConsoleEcho *const echo = new ConsoleEcho(STDOUT_FILENO, "standard output");
    return *echo;
}

ConsoleEcho &ConsoleEcho::standardError()
{
    static ConsoleEcho *const echo = new ConsoleEcho(STDERR_FILENO, "standard error");
    return *echo;
}

ConsoleEcho::ConsoleEcho(int descriptor, const char *name)
    : m_descriptor(descriptor)
    , m_name(name)
    , m_process(::getpid())
{
    std::thread([this] { run(); }).detach();
    echoes[descriptor == STDOUT_FILENO ? 0 : 1].store(this);
    // What is still waiting when the process exits gets a bounded wait, and none once the descriptor has stopped.
    std::atexit([] { finishUnlessStuck(Clock::now() + waitLimit); });
}

std::array<ConsoleEcho *, 2> ConsoleEcho::made() { return {echoes[0].load(), echoes[1].load()}; }

void ConsoleEcho::installMessageHandler() { qInstallMessageHandler(&echoQtMessage); }

// ---- Handing lines in ---------------------------------------------------------------------------

void ConsoleEcho::print(const QByteArray &line) noexcept { add(line, capacity); }

void ConsoleEcho::printLine(const QString &text) noexcept
{
    try {
        print(text.toLocal8Bit() + '\n');
    } catch (...) {
    }
}

void ConsoleEcho::printNote(const QByteArray &line) noexcept { add(line, capacity + noteRoom); }

void ConsoleEcho::add(const QByteArray &line, qsizetype room) noexcept
{
    try {
        if (line.isEmpty())
            return;
        // A forked child has only the thread that forked: it writes its own lines, as it writes its own log.
        if (::getpid() != m_process)
            return writeAll(m_descriptor, line);
        {
            const std::lock_guard lock(m_lock);
            // The count of the lines dropped before goes in ahead of this one, once the descriptor has caught up by half.
            if (m_dropped != 0 && m_waitingBytes <= capacity / 2)
                tellDropped();
            if (line.size() > room - m_waitingBytes) {
                ++m_dropped;
                return;
            }
            m_lines.push_back(line);
            m_waitingBytes += line.size();
        }
        m_changed.notify_all();
    } catch (...) {
        // Printing must never take its caller down, not even on allocation failure.
    }
}

void ConsoleEcho::tellDropped()
{
    char line[LogDroppedCounts::lineCapacity];
    const QByteArray outcome = QByteArrayLiteral("printed: ") + m_name + QByteArrayLiteral(" did not keep up");
    const QByteArray count(line, qsizetype(LogDroppedCounts::line(line, m_dropped, outcome.constData())));
    // Beyond the bound: a count is told once for all the lines it counts, so it never adds up.
    m_lines.push_back(count);
    m_waitingBytes += count.size();
    m_dropped = 0;
}

std::uint64_t ConsoleEcho::unprinted() const
{
    const std::lock_guard lock(m_lock);
    return m_lines.size() + m_dropped;
}

// ---- Waiting for the lines ----------------------------------------------------------------------

bool ConsoleEcho::finish(Clock::time_point until)
{
    bool all = true;
    for (ConsoleEcho *const echo : made())
        if (echo)
            all = echo->finishOne(until, false) && all;
    return all;
}

bool ConsoleEcho::finishUnlessStuck(Clock::time_point until)
{
    bool all = true;
    for (ConsoleEcho *const echo : made())
        if (echo)
            all = echo->finishOne(until, true) && all;
    return all;
}

bool ConsoleEcho::finishOne(Clock::time_point until, bool unlessStuck)
{
    if (::getpid() != m_process)
        return true; // a forked child wrote its lines as it printed them
    Lock lock(m_lock);
    if (unlessStuck && m_gaveUpAt && *m_gaveUpAt == m_printed)
        return isDone();
    if (m_changed.wait_until(lock, until, [this] { return isDone(); }))
        return true;
    m_gaveUpAt = m_printed;
    return false;
}

// ---- The thread that writes ---------------------------------------------------------------------

void ConsoleEcho::run()
{
    // Named as itself: a thread inherits the name of the thread that made it, a pool's worker's say.
    ::pthread_setname_np(::pthread_self(), "Console echo");
    Lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_lines.empty(); });
        // The lines stay where they are while they are written: only this thread takes them out, and a line added
        // meanwhile goes behind them.
        iovec pieces[linesAtOnce];
        const int count = int(std::min<std::size_t>(m_lines.size(), linesAtOnce));
        for (int index = 0; index < count; ++index)
            pieces[index] = {const_cast<char *>(m_lines[std::size_t(index)].constData()), std::size_t(m_lines[std::size_t(index)].size())};
        lock.unlock();
        writeAll(m_descriptor, pieces, count);
        lock.lock();
        for (int index = 0; index < count; ++index) {
            m_waitingBytes -= m_lines.front().size();
            m_lines.pop_front();
        }
        m_printed += std::uint64_t(count);
        if (m_lines.empty() && m_dropped != 0)
            tellDropped();
        m_changed.notify_all();
    }
}
