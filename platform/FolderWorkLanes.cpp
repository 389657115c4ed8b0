// SPDX-License-Identifier: MIT
#include "FolderWorkLanes.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <deque>
#include <utility>

namespace {

struct Lane {
    int running = 0;
    std::deque<std::function<void()>> waiting;
};

struct Lanes {
    QMutex lock;
    /// Only folders with work: a lane goes once its last job has ended, so the table stays as small as the work under way.
    QHash<QString, Lane> byFolder;
};

Lanes &lanes()
{
    static Lanes shared;
    return shared;
}

/// Runs `job`, then the jobs that waited in the folder's lane, until none waits.
void drain(const QString &folder, std::function<void()> job)
{
    for (;;) {
        job();
        const QMutexLocker lock(&lanes().lock);
        const auto lane = lanes().byFolder.find(folder);
        if (lane->waiting.empty()) {
            if (--lane->running == 0)
                lanes().byFolder.erase(lane);
            return;
        }
        job = std::move(lane->waiting.front());
        lane->waiting.pop_front();
    }
}

} // namespace

void FolderWorkLanes::start(QThreadPool *pool, const QString &folder, std::function<void()> job)
{
    {
        const QMutexLocker lock(&lanes().lock);
        Lane &lane = lanes().byFolder[folder];
        if (lane.running >= workersPerFolder) {
            lane.waiting.push_back(std::move(job));
            return;
        }
        ++lane.running;
    }
    pool->start([folder, job = std::move(job)]() mutable { drain(folder, std::move(job)); });
}

