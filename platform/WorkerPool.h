// SPDX-License-Identifier: MIT
#pragma once

#include "FolderWorkLanes.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class QThreadPool;

/**
 * The threads the application hands its blocking work to: disk looks and
 * copies, process starts, bundle writes.
 *
 * They are kept apart from Qt's global pool on purpose. Qt's raster painting
 * splits large fills over the global pool and waits for them; when every
 * worker waits on a disk that does not answer, painting on that same pool
 * would wait with them, and the window would freeze until the disk answers.
 *
 * A thread that waits on a disk costs little, so the pool adds a worker
 * whenever every worker it has is busy, up to maximumWorkers. Work that waits
 * on one folder (a VM's) goes through runFor(), which lets that folder hold
 * at most FolderWorkLanes::workersPerFolder of them: a VM whose disk stopped
 * answering keeps a couple of workers however often the user presses its
 * buttons, and every other VM's work finds the rest.
 *
 * @code
 * QFuture<Outcome> looked = QtConcurrent::run(WorkerPool::instance(), &look, path);
 * QFuture<bool> present = WorkerPool::runFor(bundle.bundleURL, &FileOperations::isFolder, bundle.bundleURL);
 * @endcode
 */
namespace WorkerPool {

/// The most threads the pool runs at once.
constexpr int maximumWorkers = 64;

/// The one pool, made on first use. When the application object ends, it waits for the work still running, as
/// Qt does for its own pool.
QThreadPool *instance();

/// Waits for the work still running, at most `limit`: for an end that a disk that does not answer must not hold. True when none is left.
bool waitForDone(std::chrono::milliseconds limit);

/**
 * Runs `function(args...)` on the pool as a job of `folder`'s lane: once
 * fewer than FolderWorkLanes::workersPerFolder jobs of that folder run. What
 * it throws comes out of the future.
 */
template <typename Function, typename... Args>
QFuture<std::invoke_result_t<Function, Args...>> runFor(const QString &folder, Function function, Args... args)
{
    using Result = std::invoke_result_t<Function, Args...>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    FolderWorkLanes::start(instance(), folder, [promise, function, args...] {
        try {
            if constexpr (std::is_void_v<Result>)
                std::invoke(function, args...);
            else
                promise->addResult(std::invoke(function, args...));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace WorkerPool
