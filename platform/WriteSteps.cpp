// SPDX-License-Identifier: MIT
#include "WriteSteps.h"

#include "FolderWriteProgress.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace WriteSteps {

namespace {

    /// A hook as set, with how many of its calls are running.
    struct SetHook {
        explicit SetHook(Hook function)
            : function(std::move(function))
        {
        }
        const Hook function;
        int running = 0;
    };

    /// Guards which hook is set and the counts of the running calls; never held while a hook runs.
    std::mutex &hookLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::condition_variable &callEnded()
    {
        static std::condition_variable ended;
        return ended;
    }

    std::shared_ptr<SetHook> &currentHook()
    {
        static std::shared_ptr<SetHook> hook;
        return hook;
    }

    /// Whether a hook is set: without one, a step costs one atomic load and takes no lock.
    std::atomic<bool> hookIsSet = false;

    /// The hook running on this thread: a hook that writes through the helpers reaches its own steps through it again.
    thread_local SetHook *runningHere = nullptr;

} // namespace

void setHook(Hook hook)
{
    std::shared_ptr<SetHook> replaced;
    {
        std::unique_lock lock(hookLock());
        replaced = std::exchange(currentHook(), hook ? std::make_shared<SetHook>(std::move(hook)) : nullptr);
        hookIsSet.store(bool(currentHook()), std::memory_order_release);
        // Steps reached from now on call the new hook at once; only the calls of the replaced one are waited for.
        if (replaced)
            callEnded().wait(lock, [&replaced] { return replaced->running == 0; });
    }
    // What the replaced hook holds is let go outside the lock.
}

void reach(Step step, const QString &path)
{
    FolderWriteProgress::note(path);
    if (!hookIsSet.load(std::memory_order_acquire))
        return;
    if (runningHere) {
        runningHere->function(step, path);
        return;
    }
    // Holds the hook for the call; let go before the call counts as ended, so setHook() is left the last holder.
    struct Running {
        std::shared_ptr<SetHook> hook;
        ~Running()
        {
            if (!hook)
                return;
            runningHere = nullptr;
            const std::lock_guard lock(hookLock());
            SetHook *const ending = hook.get();
            hook.reset();
            --ending->running;
            callEnded().notify_all();
        }
    } running;
    {
        const std::lock_guard lock(hookLock());
        running.hook = currentHook();
        if (!running.hook)
            return;
        ++running.hook->running;
    }
    runningHere = running.hook.get();
    running.hook->function(step, path);
}

} // namespace WriteSteps
