// SPDX-License-Identifier: MIT
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {

Q_GLOBAL_STATIC(QThreadPool, workers)

void waitForWorkers()
{
    // Checked first so that an application that never used the pool does not build one only to
    // wait on it.
    if (workers.exists())
        workers->waitForDone();
}

} // namespace

QThreadPool *WorkerPool::instance()
{
    // Each lambda runs once, on the first call, since a function-local static is initialised only
    // once even across threads; the post routine and the size are thus set one time.
    static const bool waitsAtTheEnd = [] {
        qAddPostRoutine(&waitForWorkers);
        return true;
    }();
    Q_UNUSED(waitsAtTheEnd);
    static const bool sized = [] {
        workers->setMaxThreadCount(maximumWorkers);
        return true;
    }();
    Q_UNUSED(sized);
    return workers();
}

bool WorkerPool::waitForDone(std::chrono::milliseconds limit)
{
    return instance()->waitForDone(int(limit.count()));
}
