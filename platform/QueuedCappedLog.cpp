// SPDX-License-Identifier: MIT
#include "QueuedCappedLog.h"

#include <pthread.h>

#include <algorithm>

// m_path and m_maximumPending read `log` before m_log takes it over, as they are declared earlier;
// m_writer, declared last, starts run() only once every member it uses is built.
QueuedCappedLog::QueuedCappedLog(CappedLogFile log)
    : m_path(log.path())
    , m_maximumPending(2 * log.limit())
    , m_log(std::move(log))
    , m_writer([this] { run(); })
{
}

QueuedCappedLog::~QueuedCappedLog()
{
    {
        const std::lock_guard lock(m_lock);
        // Set under the lock so the writer's wait cannot miss it between testing its condition and
        // sleeping.
        m_ending = true;
    }
    m_changed.notify_all();
    // run() returns only with nothing pending and no due callback, so everything handed in is
    // written first.
    m_writer.join();
}

void QueuedCappedLog::append(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    {
        const std::lock_guard lock(m_lock);
        // Numbers start at 1, so m_writtenThrough at 0 means nothing written yet.
        m_pending.emplace_back(++m_handedIn, data);
        m_pendingBytes += data.size();
        // The newest output stays whatever its size, and so a dropped one always has a later one to be written.
        while (m_pendingBytes > m_maximumPending && m_pending.size() > 1) {
            m_pendingBytes -= m_pending.front().second.size();
            m_pending.pop_front();
        }
    }
    m_changed.notify_all();
}

void QueuedCappedLog::flush()
{
    std::unique_lock lock(m_lock);
    // Later output does not lengthen this wait; dropped output is passed over once a later number
    // is written.
    const unsigned long long last = m_handedIn;
    m_changed.wait(lock, [this, last] { return m_writtenThrough >= last; });
}

void QueuedCappedLog::whenWritten(std::function<void()> written)
{
    {
        const std::lock_guard lock(m_lock);
        m_waiting.emplace_back(m_handedIn, std::move(written));
    }
    m_changed.notify_all();
}

bool QueuedCappedLog::hasDueWaiting() const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(), [this](const auto &waiting) { return waiting.first <= m_writtenThrough; });
}

void QueuedCappedLog::run()
{
    ::pthread_setname_np(::pthread_self(), "Capped log");
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_pending.empty() || m_ending || hasDueWaiting(); });
        if (hasDueWaiting()) {
            std::vector<std::function<void()>> due;
            std::erase_if(m_waiting, [&](auto &waiting) {
                if (waiting.first > m_writtenThrough)
                    return false;
                due.push_back(std::move(waiting.second));
                return true;
            });
            // Callbacks run without the lock, so append() on other threads does not wait on them.
            lock.unlock();
            for (const std::function<void()> &written : due)
                written();
            lock.lock();
            continue;
        }
        if (m_pending.empty())
            return;
        const auto [number, data] = std::move(m_pending.front());
        m_pending.pop_front();
        m_pendingBytes -= data.size();
        // The disk write happens unlocked: append() only ever waits for the queue.
        lock.unlock();
        m_log.append(data);
        lock.lock();
        m_writtenThrough = number;
        m_changed.notify_all();
    }
}
