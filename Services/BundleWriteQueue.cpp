// SPDX-License-Identifier: MIT
#include "BundleWriteQueue.h"
#include "WorkerPool.h"

#include <QCoroFuture>
#include <QMutexLocker>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

/// Runs `write` and hands on what it threw as a value.
std::exception_ptr guarded(const BundleWriteQueue::Write &write)
{
    try {
        write();
        // A null exception_ptr stands for success; run() rethrows only a non-null one.
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

void BundleWriteQueue::Lane::drain(const std::shared_ptr<Lane> &lane)
{
    for (;;) {
        Job job;
        {
            const QMutexLocker lock(&lane->lock);
            if (lane->jobs.empty()) {
                // running is cleared under the same lock that run() holds when it pushes a job. A
                // job pushed just after this check therefore finds running false and starts a new
                // worker, so no job is left waiting without one.
                lane->running = false;
                return;
            }
            // The job is taken out under the lock and run without it, so run() can queue further
            // jobs while a write is in progress.
            job = std::move(lane->jobs.front());
            lane->jobs.pop_front();
        }
        // The exception travels as the future's result, not as the future's own failure, so the
        // awaiting coroutine receives it and this loop carries on.
        job.promise->addResult(guarded(job.write));
        job.promise->finish();
    }
}

QCoro::Task<> BundleWriteQueue::run(QString bundleURL, Write write)
{
    std::shared_ptr<Lane> &lane = m_pending->lanes[bundleURL];
    if (!lane)
        lane = std::make_shared<Lane>();
    auto promise = std::make_shared<QPromise<std::exception_ptr>>();
    QFuture<std::exception_ptr> mine = promise->future();
    promise->start();
    bool start = false;
    {
        const QMutexLocker lock(&lane->lock);
        lane->jobs.push_back(Job{std::move(write), promise});
        // exchange returns the old flag, so only the call that turns it from false to true starts
        // a worker.
        start = !std::exchange(lane->running, true);
    }
    // One worker at a time drains a bundle's jobs, in the order they were asked for; a failed write does not stop the next one.
    if (start)
        static_cast<void>(QtConcurrent::run(WorkerPool::instance(), &Lane::drain, lane));
    const quint64 serial = ++m_pending->nextSerial;
    m_pending->last.insert(bundleURL, Last{serial, mine});
    // The copy keeps the hashes alive across the suspension, even if the queue itself is destroyed
    // before the write ends.
    const std::shared_ptr<Pending> pending = m_pending;
    const std::exception_ptr failure = co_await mine;
    // The entry is erased only if no later write of the bundle was asked for meanwhile. For
    // example, with writes 4 and 5 queued, when 4 resumes the entry holds 5, so it stays until 5
    // ends.
    if (const auto found = pending->last.constFind(bundleURL); found != pending->last.cend() && found->serial == serial)
        pending->last.erase(found);
    if (failure)
        std::rethrow_exception(failure);
}

void BundleWriteQueue::waitFor(const QString &bundleURL) const
{
    // Only the last write asked for is waited on. Since a lane runs its jobs in order, its end
    // means every earlier write of the bundle has ended too.
    QFuture<std::exception_ptr> last = m_pending->last.value(bundleURL).done;
    if (last.isValid())
        last.waitForFinished();
}

bool BundleWriteQueue::isWriting(const QString &bundleURL) const
{
    const QFuture<std::exception_ptr> last = m_pending->last.value(bundleURL).done;
    return last.isValid() && !last.isFinished();
}
