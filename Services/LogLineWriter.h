// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"
#include "LogRecord.h"
#include "LogWaitingBytes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/types.h>

/**
 * Hands the log's records to the kernel the moment they are logged: a pipe
 * of 1 MiB read by the log's writer process (LogWriterProcess), which writes
 * them into their files in the order they were handed in from every thread.
 * A line in the pipe outlives this process, a SIGKILL included.
 *
 * The pipe never blocks the caller. When it is full (the disk fell behind),
 * records wait in a ring of 2 MiB (LogWaitingBytes) that a thread of this
 * class hands on as the pipe takes them; a crash signal hands on what still
 * waits there before the process ends (CrashSignalFlush), waiting at most
 * 10 s for room. When the ring is full too, a caller that must not wait
 * (the GUI thread while it dispatches events) has its line dropped and
 * counted; the log of that line later says how many were dropped. Any other
 * caller waits for room.
 *
 * A caller that may wait is answered once its record, and every one before
 * it, is written: what it logged is in the file once append() returns.
 * flush() waits for every record handed in so far; the quit calls it, and
 * so does the exit of the process. A child forked from this process never
 * touches the parent's writer (a lock may have been held by a thread the
 * fork left behind): it writes its own lines itself, and its flush() has
 * nothing to wait for.
 *
 * Without a writer program (or should it end), the thread of this class
 * reads the pipe itself and writes the records; only a kill of the process
 * then loses what the thread had not written yet.
 */
class LogLineWriter
{
public:
    static constexpr std::size_t waitingCapacity = 2 * 1024 * 1024;
    static constexpr int pipeCapacity = 1024 * 1024;
    /// Distinct logs whose dropped lines are counted one by one; the others' count goes to the application log.
    static constexpr std::size_t countedLogs = 64;

    /// The one writer of the process; it lives until the process ends.
    static LogLineWriter &shared();

    /// Hands `record` in behind every record handed in before it; returns once it is written when `waitForIt`.
    void append(LogRecord record, bool waitForIt);

    /// Returns once every record handed in so far is written.
    void flush();

private:
    LogLineWriter();
    ~LogLineWriter() = delete;

    using Target = std::pair<QByteArray, QByteArray>;

    void run();
    /// Takes `bytes` into the pipe or the ring; false when they do not fit and the caller must not wait.
    bool accept(const QByteArray &bytes, std::unique_lock<std::mutex> &lock, bool mayWait);
    std::size_t sendNow(const char *bytes, std::size_t count);
    void sendWaiting();
    void countDropped(const LogRecord &record);
    void reportDropped(const Target &target, std::unique_lock<std::mutex> &lock, bool mayWait);
    void reportAllDropped(std::unique_lock<std::mutex> &lock, bool mayWait);
    void wake();
    static void writeHere(const LogRecord &record);
    static void flushOnCrash();

    std::mutex m_lock;
    std::condition_variable m_changed;
    const pid_t m_process;
    FileDescriptor m_pipeIn;
    FileDescriptor m_pipeOut;
    FileDescriptor m_wake;
    LogWaitingBytes m_waiting;
    /// 0 while no thread writes to the pipe, 1 while one does (under the lock), 2 once a crash handler took it over.
    std::atomic<int> m_sending{0};
    std::atomic<pid_t> m_sendingThread{0};
    std::uint64_t m_accepted = 0;
    std::uint64_t m_acknowledged = 0;
    std::map<Target, std::uint64_t> m_dropped;
    std::thread m_thread;
};
