// SPDX-License-Identifier: MIT
#include "FolderWriteProgress.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Function-local statics are built on first use, so a counter made from another file's static
// initializer still finds them ready.
std::mutex &countersLock()
{
    static std::mutex lock;
    return lock;
}

/// The counters alive; guarded by countersLock().
std::vector<FolderWriteProgress *> &counters()
{
    static std::vector<FolderWriteProgress *> alive;
    return alive;
}

// aliveCount follows counters().size() and changes only under the lock. It lets note() skip taking
// the lock while no counter lives.
std::atomic<int> aliveCount = 0;

} // namespace

FolderWriteProgress::FolderWriteProgress(QString folder)
    : m_folder(std::move(folder))
{
    const std::lock_guard lock(countersLock());
    counters().push_back(this);
    aliveCount.fetch_add(1, std::memory_order_release);
}

FolderWriteProgress::~FolderWriteProgress()
{
    const std::lock_guard lock(countersLock());
    std::erase(counters(), this);
    aliveCount.fetch_sub(1, std::memory_order_release);
}

void FolderWriteProgress::note(const QString &path)
{
    if (aliveCount.load(std::memory_order_acquire) == 0)
        return;
    const std::lock_guard lock(countersLock());
    for (FolderWriteProgress *const counter : counters()) {
        const QString &folder = counter->m_folder;
        // Matches on a name boundary: folder "/a/b" counts "/a/b" and "/a/b/c" but not "/a/bc".
        // Every matching counter is bumped, so nested folders each count the step.
        if (path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/')))
            counter->m_steps.fetch_add(1, std::memory_order_relaxed);
    }
}
