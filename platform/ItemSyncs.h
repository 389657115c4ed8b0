// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

/**
 * Syncs open files and folders side by side on a few threads of its own
 * (DiskSync::syncDescriptor), so that a copy waits for what it wrote only,
 * and for the disk's latency about once per batch rather than once per item.
 * Each item handed is synced in the order handed, then closed. It holds at
 * most `maximumWaiting` items not yet synced (add() waits for room), so its
 * descriptors and memory stay bounded whatever the number of items.
 * finish() returns once every item handed is synced and throws the first
 * failure, a POSIX PlatformError naming the item; once one has failed,
 * add() throws it too. Destroyed before finish(), it closes what waits
 * without a sync and waits for the syncs under way.
 *
 * @code
 * ItemSyncs syncs;
 * syncs.add(std::move(file), path); // for each file written
 * syncs.finish();
 * @endcode
 */
class ItemSyncs
{
public:
    explicit ItemSyncs(size_t workers = 4, size_t maximumWaiting = 8);
    ~ItemSyncs();
    ItemSyncs(const ItemSyncs &) = delete;
    ItemSyncs &operator=(const ItemSyncs &) = delete;

    /// Syncs `item` on a worker and closes it; `path` names it in errors.
    void add(FileDescriptor item, QString path);

    /// Waits until every item handed is synced; throws the first failure.
    void finish();

private:
    void work();
    void stopWorkers();

    const size_t m_workerCount;
    const size_t m_maximumWaiting;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<FileDescriptor, QString>> m_waiting;
    size_t m_syncing = 0;
    bool m_stopping = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_workers; ///< started with the first item
};
