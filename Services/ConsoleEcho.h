// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include <sys/types.h>

/**
 * What the application prints on standard output or standard error (the
 * echo of its log lines, the log's own notes, Qt's warnings), written by a
 * thread of its own, so that no thread that prints ever waits for the
 * terminal or the pipe behind the descriptor: a terminal paused with Ctrl+S,
 * a `| less` nobody scrolls or a pipe nobody reads blocks every write to it,
 * for good. print() hands a line over and returns at once.
 *
 * The lines wait in memory, `capacity` (1 MiB) at most for each descriptor.
 * A line that does not fit beside those waiting is dropped and counted; once
 * the descriptor has taken what waited down to half, or all of it, the count
 * is printed in the log's words ("[<now>] [Logging] 12 lines were not
 * printed: standard output did not keep up", LogDroppedCounts::line()).
 * The log's own notes (printNote(): lines it dropped, a writer that ended, a
 * write that failed) have `noteRoom` (64 KiB) more, so that they are printed
 * even while ordinary lines are dropped. Every line is in the log anyway: the
 * echo is a copy.
 *
 * Why a thread, and not a descriptor set non-blocking: O_NONBLOCK belongs to
 * the open file description, which descriptors 1 and 2 share with the shell,
 * with every other program on the same terminal and with this process's
 * children (the log's writer process among them): set on it, their writes
 * would fail with EAGAIN. Opening /proc/self/fd/1 again would give a
 * description of this process's own for a terminal or a pipe, but a fresh
 * offset for a file, which `> out.log` would then have overwritten from its
 * start. The thread writes through the descriptor as it stands and changes
 * nothing for anyone else; it waits for room should another program have
 * made the description non-blocking.
 *
 * finish() waits, within a bound, for every line handed in so far, and says
 * whether all were printed; finishUnlessStuck() does not wait at all for an
 * echo whose last wait ran out and which has printed nothing since, so a
 * descriptor that stopped costs a quit one wait at most. The process's exit
 * finishes the same way: what is still waiting then is lost with the
 * process, and the log's own ending counts it in the application log
 * (LogLineWriter). A forked child has no echo thread: it writes its lines
 * itself. Any thread may print; the echoes live until the process ends.
 *
 * @code
 * ConsoleEcho::standardOutput().print(line);   // never waits
 * ConsoleEcho::finish(std::chrono::steady_clock::now() + ConsoleEcho::waitLimit);
 * @endcode
 */
class ConsoleEcho
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr qsizetype capacity = 1024 * 1024;
    static constexpr qsizetype noteRoom = 64 * 1024;
    /// How long the exit of the process, and a quit's flush of the log, wait for the lines at most.
    static constexpr std::chrono::milliseconds waitLimit{2'000};

    /// The echo of descriptor 1, or of descriptor 2, made with its thread when first asked for.
    static ConsoleEcho &standardOutput();
    static ConsoleEcho &standardError();

    /// The echoes asked for so far, standard output's first; none is made for the asking.
    static std::array<ConsoleEcho *, 2> made();

    /// "standard output" or "standard error".
    const char *name() const { return m_name; }

    /// Hands `line` (line feed included) to the echo's thread and returns at once; a line that finds no room is counted.
    void print(const QByteArray &line) noexcept;
    /// print() for `text` in the locale's encoding, with a line feed, as std::fprintf(stderr, "%s\n", …) prints it.
    void printLine(const QString &text) noexcept;
    /// The same for a note of the log's own, which has `noteRoom` more room.
    void printNote(const QByteArray &line) noexcept;

    /// Waits until every line handed to the echoes so far is printed, until `until` at most; answers whether all were.
    static bool finish(Clock::time_point until);
    /// The same, but without waiting for an echo whose last wait ran out and which has printed nothing since.
    static bool finishUnlessStuck(Clock::time_point until);

    /// The lines handed in that are not printed yet: waiting, or dropped and not yet counted on the descriptor.
    std::uint64_t unprinted() const;

    /// Makes Qt's messages (qWarning() and the like) go through standardError(), formatted as Qt formats them.
    static void installMessageHandler();

private:
    ConsoleEcho(int descriptor, const char *name);
    ~ConsoleEcho() = delete;

    using Lock = std::unique_lock<std::mutex>;

    void add(const QByteArray &line, qsizetype room) noexcept;
    /// Puts the count of the lines dropped so far in the line; the lock is held.
    void tellDropped();
    bool isDone() const { return m_lines.empty() && m_dropped == 0; }
    bool finishOne(Clock::time_point until, bool unlessStuck);
    void run();

    const int m_descriptor;
    const char *const m_name;
    const pid_t m_process;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    /// What waits, the lines being written included: a line leaves once written.
    std::deque<QByteArray> m_lines;
    qsizetype m_waitingBytes = 0;
    std::uint64_t m_dropped = 0;
    /// Lines written so far, and how many were written when a wait last ran out.
    std::uint64_t m_printed = 0;
    std::optional<std::uint64_t> m_gaveUpAt;
};
