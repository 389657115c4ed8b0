// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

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
 * @code
 * QFuture<Outcome> looked = QtConcurrent::run(WorkerPool::instance(), &look, path);
 * @endcode
 */
namespace WorkerPool {

/// The one pool, made on first use. When the application object ends, it waits for the work still running, as
/// Qt does for its own pool.
QThreadPool *instance();

/// Waits for the work still running, at most `limit`: for an end that a disk that does not answer must not hold. True when none is left.
bool waitForDone(std::chrono::milliseconds limit);

} // namespace WorkerPool
