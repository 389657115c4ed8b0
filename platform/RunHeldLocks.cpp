// SPDX-License-Identifier: MIT
#include "RunHeldLocks.h"

#include <QMutex>
#include <QMutexLocker>

#include <unordered_map>
#include <utility>

namespace RunHeldLocks {

namespace {

    QMutex mutex;
    std::unordered_map<FileIdentity, FileDescriptor, FileIdentity::Hash> held;

} // namespace

void keep(const FileIdentity &item, FileDescriptor lock)
{
    // Declared before the locker, the replaced descriptor is destroyed after the mutex is let go,
    // so its closing happens outside the lock.
    FileDescriptor replaced;
    const QMutexLocker locker(&mutex);
    replaced = std::exchange(held[item], std::move(lock));
}

void release(const FileIdentity &item)
{
    FileDescriptor released;
    const QMutexLocker locker(&mutex);
    if (const auto found = held.find(item); found != held.end()) {
        released = std::move(found->second);
        held.erase(found);
    }
}

void releaseAll()
{
    // Swapped out under the lock and destroyed after it is let go: each lock closes outside the
    // mutex.
    decltype(held) released;
    const QMutexLocker locker(&mutex);
    released.swap(held);
}

} // namespace RunHeldLocks
