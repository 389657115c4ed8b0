// SPDX-License-Identifier: MIT
#pragma once

#include "WorkerPool.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <cstdio>

#include <time.h>
#include <unistd.h>

/**
 * Forks a child that allocates before it ends, from a test whose work ran on
 * a pool. Only the calling thread goes into the child; a thread that
 * held a lock of the allocator at the fork leaves the child waiting for it for
 * good. So the pools' workers are ended first, and the fork waits until their
 * threads have left the process: a thread that Qt counts as ended still hands
 * its allocation caches back (the sanitizers' allocator does, under its locks)
 * until it is gone.
 *
 * @code
 * const pid_t child = LoneThreadFork::fork();
 * @endcode
 */
namespace LoneThreadFork {

/// Whether a thread of a pool, as Qt names them, is still in this process.
inline bool poolThreadsRemain()
{
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == QByteArrayLiteral("Thread (pooled)"))
            return true;
    }
    return false;
}

inline pid_t fork()
{
    std::fflush(stdout);
    WorkerPool::instance()->waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    const timespec moment{0, 1000000};
    while (poolThreadsRemain())
        ::nanosleep(&moment, nullptr);
    return ::fork();
}

} // namespace LoneThreadFork
