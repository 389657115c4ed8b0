// SPDX-License-Identifier: MIT
#include "ItemSyncs.h"

#include "DiskSync.h"

// Raising both values to at least one keeps a zero argument from leaving add() with no room and no
// worker.
ItemSyncs::ItemSyncs(size_t workers, size_t maximumWaiting)
    : m_workerCount(std::max<size_t>(workers, 1))
    , m_maximumWaiting(std::max<size_t>(maximumWaiting, 1))
{
}

ItemSyncs::~ItemSyncs()
{
    {
        const std::lock_guard lock(m_mutex);
        // Dropping the queue first closes each waiting descriptor without a sync, so the workers
        // only finish the syncs already under way.
        m_waiting.clear();
    }
    stopWorkers();
}

void ItemSyncs::add(FileDescriptor item, QString path)
{
    std::unique_lock lock(m_mutex);
    // Waits while the queue is full; a failure ends the wait at once, so the caller learns of it
    // instead of blocking.
    m_changed.wait(lock, [this] { return m_failure || m_waiting.size() < m_maximumWaiting; });
    if (m_failure)
        std::rethrow_exception(m_failure);
    m_waiting.emplace_back(std::move(item), std::move(path));
    // A worker starts only while fewer run than there are items queued or syncing, up to
    // m_workerCount; with 4 allowed, the first item starts one, and a second item that arrives
    // while the first syncs starts another.
    if (m_workers.size() < m_workerCount && m_workers.size() < m_waiting.size() + m_syncing)
        m_workers.emplace_back(&ItemSyncs::work, this);
    m_changed.notify_all();
}

void ItemSyncs::finish()
{
    {
        std::unique_lock lock(m_mutex);
        // Both conditions are needed: an empty queue alone could leave an item still syncing and
        // open.
        m_changed.wait(lock, [this] { return m_failure || (m_waiting.empty() && m_syncing == 0); });
        if (m_failure) {
            m_waiting.clear();
            lock.unlock();
            // The lock is let go before joining, because the workers need it to see m_stopping and
            // leave.
            stopWorkers();
            std::rethrow_exception(m_failure);
        }
    }
    stopWorkers();
}

void ItemSyncs::stopWorkers()
{
    {
        const std::lock_guard lock(m_mutex);
        // Each worker leaves only once the queue is empty, so items still queued are synced before
        // the joins return.
        m_stopping = true;
        m_changed.notify_all();
    }
    for (std::thread &worker : m_workers)
        worker.join();
    m_workers.clear();
    const std::lock_guard lock(m_mutex);
    // Reset so that add() after finish() can start workers again.
    m_stopping = false;
}

void ItemSyncs::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        // Reached only when stopping with nothing left to take.
        if (m_waiting.empty())
            return;
        auto [item, path] = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_syncing;
        m_changed.notify_all(); // room for another
        // Once any sync has failed, later items are only closed, without a sync.
        const bool failedAlready = bool(m_failure);
        lock.unlock();
        std::exception_ptr failure;
        if (!failedAlready) {
            try {
                DiskSync::syncDescriptor(item.get(), path);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Closed before m_syncing drops, so finish() returns only once every descriptor is closed.
        item.reset();
        lock.lock();
        --m_syncing;
        // Only the first failure is kept; later ones are dropped.
        if (failure && !m_failure)
            m_failure = failure;
        m_changed.notify_all();
    }
}
