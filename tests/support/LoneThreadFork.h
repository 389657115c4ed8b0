// SPDX-License-Identifier: MIT
#pragma once

#include "WorkerPool.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <chrono>
#include <cstdio>
#include <initializer_list>

#include <sys/syscall.h>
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
 * The threads that stay (the log's, a test's own) are let reach a wait
 * first: one caught in the middle of an allocation or of starting a process
 * would leave the child a held lock, or memory only its registers pointed
 * to, which the child's leak check would report as lost.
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

/// Whether `call` is a system call in which a thread sleeps until something happens.
inline bool isWait(long call)
{
    for (const long wait : {
#ifdef SYS_poll
             long(SYS_poll),
#endif
#ifdef SYS_select
             long(SYS_select),
#endif
#ifdef SYS_epoll_wait
             long(SYS_epoll_wait),
#endif
             long(SYS_read), long(SYS_ppoll), long(SYS_pselect6), long(SYS_epoll_pwait), long(SYS_futex), long(SYS_nanosleep),
             long(SYS_clock_nanosleep)}) {
        if (call == wait)
            return true;
    }
    return false;
}

/// Whether every thread but the calling one sleeps in a wait (not running, not starting a process).
inline bool otherThreadsWait()
{
    const QString caller = QString::number(::gettid());
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        if (thread == caller)
            continue;
        QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
        if (!call.open(QIODevice::ReadOnly))
            continue; // it has ended
        bool isNumber = false;
        const long number = call.readAll().split(' ').first().trimmed().toLong(&isNumber);
        if (!isNumber || !isWait(number))
            return false;
    }
    return true;
}

inline pid_t fork()
{
    std::fflush(stdout);
    WorkerPool::instance()->waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    const timespec moment{0, 1000000};
    // Should a thread never settle, the fork goes ahead rather than hang the test.
    const QDeadlineTimer deadline(std::chrono::minutes(1));
    while ((poolThreadsRemain() || !otherThreadsWait()) && !deadline.hasExpired())
        ::nanosleep(&moment, nullptr);
    return ::fork();
}

} // namespace LoneThreadFork
