// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

/**
 * Runs the writes of bundles on worker threads, so that the GUI thread never
 * waits for a sync: the writes of one bundle one after another, in the order
 * they were asked for, and those of different bundles side by side. A write
 * that fails does not stop the next one of its bundle; its exception is
 * rethrown to the coroutine that asked for it. Asked for on the GUI thread.
 *
 * A blocking change of a bundle made on the GUI thread (a delete, say) first
 * calls waitFor(), so that no queued write of the bundle lands after it.
 *
 * @code
 * co_await m_writes.run(bundle.bundleURL, [writer, bundle] { writer->writeBundle(bundle); });
 * @endcode
 */
class BundleWriteQueue
{
public:
    using Write = std::function<void()>;

    /// Runs `write` once every write of `bundleURL` asked for before it has ended; resumes with its outcome.
    QCoro::Task<> run(QString bundleURL, Write write);

    /// Blocks until every write of `bundleURL` asked for so far has ended; at once when none runs.
    void waitFor(const QString &bundleURL) const;

    /// Whether a write of `bundleURL` is queued or running.
    bool isWriting(const QString &bundleURL) const;

private:
    /// The writes of one bundle not yet taken by its worker.
    struct Job {
        Write write;
        std::shared_ptr<QPromise<std::exception_ptr>> promise;
    };
    struct Lane {
        QMutex lock;
        std::deque<Job> jobs;
        /// Whether a worker drains the jobs now.
        bool running = false;
        /// Runs the lane's jobs one after another until none is left; on a worker.
        static void drain(const std::shared_ptr<Lane> &lane);
    };
    struct Last {
        quint64 serial = 0;
        QFuture<std::exception_ptr> done;
    };
    struct Pending {
        quint64 nextSerial = 0;
        /// The last write asked for of each bundle.
        QHash<QString, Last> last;
        QHash<QString, std::shared_ptr<Lane>> lanes;
    };
    /// Shared with the coroutines of writes, which may outlive the queue's owner.
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
};
