// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

class QThreadPool;

/**
 * Keeps the work of each folder to a few workers of a pool, so that a folder
 * whose disk stops answering holds those few and no more: however many of
 * its jobs are asked for, the rest wait in the folder's lane without taking
 * a thread, and every other folder's work finds the pool's other workers.
 * A lane's jobs start in the order they were asked for, at most
 * `workersPerFolder` at once. Any thread.
 *
 * @code
 * FolderWorkLanes::start(WorkerPool::instance(), bundle.bundleURL, [bundle] { look(bundle); });
 * @endcode
 */
namespace FolderWorkLanes {

/// The most workers the jobs of one folder hold at once.
constexpr int workersPerFolder = 3;

/// Runs `job` on `pool` once fewer than workersPerFolder jobs of `folder` run.
void start(QThreadPool *pool, const QString &folder, std::function<void()> job);

} // namespace FolderWorkLanes
