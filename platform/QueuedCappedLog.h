// SPDX-License-Identifier: MIT
#pragma once

#include "CappedLogFile.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

/**
 * A CappedLogFile written on a thread of its own: append() hands output over
 * and returns without waiting for the disk, and the writer appends it in the
 * order it was handed in. Memory stays bounded however much arrives: output
 * that waits beyond twice the log's limit would be rotated out of the files
 * anyway, so the oldest waiting output is dropped first and the newest kept.
 * flush() waits for what was handed in so far, and whenWritten() tells of
 * it without waiting; the destructor writes out everything before it returns.
 */
class QueuedCappedLog
{
public:
    explicit QueuedCappedLog(CappedLogFile log);
    ~QueuedCappedLog();
    QueuedCappedLog(const QueuedCappedLog &) = delete;
    QueuedCappedLog &operator=(const QueuedCappedLog &) = delete;

    const QString &path() const { return m_path; }
    /// The most output that waits for the writer.
    qint64 maximumPending() const { return m_maximumPending; }

    void append(const QByteArray &data);
    /// Returns once every output handed in so far is written (or dropped to keep the bound).
    void flush();
    /// Calls `written` on the writer's thread, without waiting, once every output handed in so far is written;
    /// what it does there (a removal, say) stays off the caller's thread.
    void whenWritten(std::function<void()> written);

private:
    void run();
    /// Whether a call of whenWritten() is due; the lock is held.
    bool hasDueWaiting() const;

    const QString m_path;
    const qint64 m_maximumPending;
    CappedLogFile m_log;
    std::mutex m_lock;
    std::condition_variable m_changed;
    /// Each output with its number in the order handed in.
    std::deque<std::pair<unsigned long long, QByteArray>> m_pending;
    qint64 m_pendingBytes = 0;
    unsigned long long m_handedIn = 0;
    /// The number of the output written last: every one before it is written or dropped.
    unsigned long long m_writtenThrough = 0;
    /// Each call of whenWritten() with the number of the last output it waits for.
    std::vector<std::pair<unsigned long long, std::function<void()>>> m_waiting;
    bool m_ending = false;
    std::thread m_writer;
};
