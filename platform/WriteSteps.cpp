// SPDX-License-Identifier: MIT
#include "WriteSteps.h"

#include <QReadWriteLock>

#include <atomic>
#include <utility>

namespace WriteSteps {

namespace {

    Hook &currentHook()
    {
        static Hook hook;
        return hook;
    }

    /// Held for reading while a hook runs, for writing while it is replaced: a hook is never destroyed mid-call.
    QReadWriteLock &hookLock()
    {
        static QReadWriteLock lock;
        return lock;
    }

    /// Whether a hook is set: without one, a step costs one atomic load and takes no lock.
    std::atomic<bool> hookIsSet = false;

    /// The hooks running on this thread: a hook that writes through the helpers reaches its own steps without locking again.
    thread_local int runningHooks = 0;

} // namespace

void setHook(Hook hook)
{
    Hook replaced;
    {
        const QWriteLocker lock(&hookLock());
        replaced = std::exchange(currentHook(), std::move(hook));
        hookIsSet.store(bool(currentHook()), std::memory_order_release);
    }
    // What the replaced hook holds is let go outside the lock.
}

void reach(Step step, const QString &path)
{
    if (!hookIsSet.load(std::memory_order_acquire))
        return;
    struct Running {
        Running() { ++runningHooks; }
        ~Running() { --runningHooks; }
    };
    if (runningHooks > 0) {
        const Running running;
        if (const Hook &hook = currentHook())
            hook(step, path);
        return;
    }
    const QReadLocker lock(&hookLock());
    const Running running;
    if (const Hook &hook = currentHook())
        hook(step, path);
}

} // namespace WriteSteps
