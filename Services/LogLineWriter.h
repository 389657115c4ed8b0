// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"
#include "LogDroppedCounts.h"
#include "LogRecord.h"
#include "LogStreamWriter.h"
#include "LogWaitingBytes.h"
#include "LogWriterProcess.h"
#include "LogWriterReply.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

/**
 * Hands the log's records to the kernel the moment they are logged: a pipe
 * of 1 MiB read by the log's writer process (LogWriterProcess), which writes
 * them into their files in the order they were handed in from every thread.
 * A line in the pipe outlives this process, a SIGKILL included.
 *
 * The pipe never blocks the caller. When it is full (the disk fell behind),
 * records wait in a ring of 2 MiB (LogWaitingBytes) that a thread of this
 * class hands on as the pipe takes them. When the ring is full too, a
 * caller that must not wait (the GUI thread while it dispatches events) has
 * its line dropped and counted at once; any other caller waits for room at
 * most waitLimit(), then its line is dropped and counted too. The log of a
 * dropped line later says how many were dropped (LogDroppedCounts).
 *
 * A caller that may wait is answered once its record, and every one before
 * it, is written, or once waitLimit() has passed: the line then stays on
 * its way. flush() waits the same way for every record handed in so far,
 * and says whether all were written; the quit calls it, and so does the
 * exit of the process. Once a wait has run out, no later one waits (nor
 * does flush() without a limit of its own) until the writer has written
 * something again: a writer that is stopped costs each thread one wait.
 * At the exit, what was not handed to the pipe by then (the lines in the
 * ring, a count of dropped lines among them weighing as many lines as it
 * counts, and the dropped lines not yet counted in a log) is counted on
 * standard error, for each log and each line once: the log cannot take
 * it. What is in the pipe is the writer's to finish. Standard output and
 * error (ConsoleEcho) get their bounded wait alongside; what they did not
 * take by then is counted in the application log. The echo of a count of
 * dropped lines is printed once the count is in the pipe, so standard
 * output never counts a line twice.
 *
 * A crash signal hands on what still waits in the ring, and then the count
 * of dropped lines, before the process ends (CrashSignalFlush); once the
 * pipe has taken nothing for waitLimit(), what it did not take is counted
 * on standard error instead.
 *
 * A writer process that ends is replaced at once. One that ends before it
 * answered anything, or again within `replacementInterval` of the last
 * replacement, keeps failing: it is not started again, and the thread of
 * this class reads the pipe and writes the records itself from then on, as
 * it does when the program is missing or cannot start (only a kill of the
 * process then loses what it had not written yet). The application log
 * says so once, with how it ended, and how many lines the writer that ended
 * had not written (the gap in the numbers of the lines it said it wrote).
 *
 * A child forked from this process never touches the parent's writer (a
 * lock may have been held by a thread the fork left behind): it writes its
 * own lines itself, and its flush() has nothing to wait for. Everything the
 * thread uses belongs to this object, which lives until the process ends.
 */
class LogLineWriter
{
public:
    static constexpr std::size_t waitingCapacity = 2 * 1024 * 1024;
    static constexpr int pipeCapacity = 1024 * 1024;
    /// How long a thread that may wait waits for the log, unless told otherwise (setWaitLimit()).
    static constexpr std::chrono::milliseconds defaultWaitLimit{2'000};
    static constexpr std::chrono::seconds replacementInterval{10};

    /// The one writer of the process; it lives until the process ends.
    static LogLineWriter &shared();

    /// Hands `record` in behind every record handed in before it; when `mayWait`, returns once it is written or the wait limit passed.
    void append(LogRecord record, bool mayWait);

    /// Waits for every record handed in so far to be written, at most `limit` (the wait limit, unless given); answers whether all were.
    bool flush(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    /**
     * Ends the writer process now, with the lines it has not written: for a process that ends while its disks do not
     * answer, whose lines must not be written into them later by a writer that outlived it.
     */
    void endWriterNow();

    static std::chrono::milliseconds waitLimit();
    /// The tests shorten it.
    static void setWaitLimit(std::chrono::milliseconds limit);

private:
    LogLineWriter();
    ~LogLineWriter() = delete;

    using Clock = std::chrono::steady_clock;
    using Deadline = std::optional<Clock::time_point>;
    using Lock = std::unique_lock<std::mutex>;

    /// A record not yet wholly in the pipe: where in the ring it ends (LogWaitingBytes::addedSoFar()), how many lines it
    /// stands for (0 for a record without text, which is not numbered), their log, and what to print once it is in the pipe.
    struct WaitingRecord {
        std::uint64_t end = 0;
        std::uint64_t lines = 0;
        QByteArray bundle;
        QByteArray applicationLog;
        QByteArray echo;
    };

    /**
     * Numbers `bytes` and takes them into the pipe or the ring, waiting for room until `until`; false when they do not
     * fit. `what` says what the record is. Once it is taken, and before a crash handler can see it, `whenTaken` runs.
     */
    bool accept(QByteArray &bytes, WaitingRecord what, Lock &lock, Deadline until, const std::function<void()> &whenTaken = {});
    /// Writes what the pipe takes now; the pipe is ours (whileThePipeIsOurs()).
    std::size_t sendNow(const char *bytes, std::size_t count);
    void sendWaiting();
    /// Runs `change` while no crash handler can read what it changes; false when a crash handler has the pipe.
    template <typename Change>
    bool whileThePipeIsOurs(Change &&change);
    void countDropped(const LogRecord &record);
    void reportDropped(const QByteArray &bundle, const QByteArray &applicationLog, Lock &lock, Deadline until);
    void reportAllDropped(Lock &lock, Deadline until);
    bool hasGivenUp() const;
    void giveUp();
    /// What the record of one line is.
    static WaitingRecord lineOf(const LogRecord &record);
    /// The exit of the process: the log and standard output and error get their bounded waits, and what they did not take is told.
    void end();
    void tellUnprinted();
    void tellUnwritten();
    void wake();
    static void writeHere(const LogRecord &record);
    static void flushOnCrash();
    /// Tells on standard error, from a crash handler, that `count` lines were not written.
    static void tellOnCrash(std::uint64_t count, std::int64_t idleLimit);

    // The thread that hands on what waits, hears the writer and replaces it.
    void run();
    void startWriter(bool replacing);
    void readReplies();
    void readPipeItself();
    void linesWritten(std::uint64_t first, std::uint64_t through);
    /// Prints the line of a failed write; a failure of the application log is told in the window (UnwritableLogNotice), once for each.
    void writeFailed(const QByteArray &line, bool ofApplicationLog);
    /// Puts `message` in the application log as a line of the log's own, dropping it rather than waiting.
    void note(const QString &message, Lock &lock);

    std::mutex m_lock;
    std::condition_variable m_changed;
    const pid_t m_process;
    FileDescriptor m_pipeIn;
    FileDescriptor m_pipeOut;
    FileDescriptor m_wake;
    LogWaitingBytes m_waiting;
    /// The records not yet wholly in the pipe, in order; changed only while the pipe is ours.
    std::deque<WaitingRecord> m_waitingRecords;
    /// 0 while no thread writes to the pipe, 1 while one does (under the lock), 2 once a crash handler took it over.
    std::atomic<int> m_sending{0};
    std::atomic<pid_t> m_sendingThread{0};
    /// The number of the last line handed in, and of the last known written (or lost with a writer that ended).
    std::uint64_t m_lastLine = 0;
    std::uint64_t m_written = 0;
    /// m_written when a wait last ran out.
    std::optional<std::uint64_t> m_gaveUpAt;
    LogDroppedCounts m_dropped;
    /// The application log of the last line handed in, where the log's own news go; and what waits for it to be known.
    QByteArray m_applicationLog;
    QList<QByteArray> m_notesWithoutLog;

    const std::unique_ptr<char[]> m_readBuffer;
    LogWriterReply::Decoder m_replies;
    LogStreamWriter m_ownWriting;
    std::optional<LogWriterProcess> m_writer;
    /// m_writer's process while it runs, for endWriterNow() from any thread; 0 when none.
    std::atomic<pid_t> m_writerPid{0};
    std::optional<Clock::time_point> m_lastStart;
    std::optional<Clock::time_point> m_lastReplacement;
    /// Whether the writer that runs has answered anything yet.
    bool m_writerAnswered = false;
    /// Once a writer could not start or kept ending, none is started again.
    bool m_writerGivenUp = false;
    /// The application log that was told unwritable last; the log's thread only.
    QByteArray m_toldUnwritable;
    std::thread m_thread;
};
