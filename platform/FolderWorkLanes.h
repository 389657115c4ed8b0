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
 * A lane's jobs run in the order they were asked for, at most
 * `workersPerFolder` at once. Any thread.
 *
 * @code
 * FolderWorkLanes::start(pool, bundle.bundleURL, [bundle] { look(bundle); });
 * @endcode
 */
namespace FolderWorkLanes {

/// The most workers the jobs of one folder hold at once.
constexpr int workersPerFolder = 3;

/// Runs `job` on `pool` once fewer than workersPerFolder jobs of `folder` run.
void start(QThreadPool *pool, const QString &folder, std::function<void()> job);

/// The jobs of `folder` asked for and not yet ended, running or waiting.
int unfinished(const QString &folder);

/// Whether the lane of `folder` holds jobs that wait for one of its own to end.
bool isFull(const QString &folder);

} // namespace FolderWorkLanes
