// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

/**
 * Writes the log's lines on a thread of its own, one after another in the
 * order they were handed in from every thread, so that the GUI thread never
 * waits for a log's folder or file. A thread that may wait (any but the GUI
 * thread while it dispatches events) waits for its own line, and so for
 * every line before it: what it logged is in the file once log() returns.
 * flush() waits for every line handed in so far; the quit calls it, and so
 * does the exit of the process. At most `maximumPending` lines wait: one
 * more waits for room rather than let memory grow with a slow disk.
 */
class LogLineWriter
{
public:
    using Write = std::function<void()>;

    static constexpr std::size_t maximumPending = 4096;

    /// The one writer of the process; it lives until the process ends.
    static LogLineWriter &shared();

    /// Queues `write` behind every write handed in before it; returns once it ran when `waitForIt`.
    void append(Write write, bool waitForIt);

    /// Returns once every write handed in so far has run.
    void flush();

private:
    LogLineWriter();
    ~LogLineWriter() = delete;
    void run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Write> m_pending;
    unsigned long long m_handedIn = 0;
    unsigned long long m_written = 0;
    /// The process the writer thread runs in: a child forked from it has no such thread, and writes on its caller.
    const int m_process;
    std::thread m_thread;
};
