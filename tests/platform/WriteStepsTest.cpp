// SPDX-License-Identifier: MIT
#include "WriteSteps.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

/// Whether the thread `thread` of this process sleeps (waits for a lock, say).
bool sleeps(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state follows the name, which is in parentheses and may hold any character.
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd > 0 && line.mid(nameEnd + 2, 1) == "S";
}

} // namespace

// A test that replaces its hook while a call of the old one still runs (one that holds a step until told) waits for
// that call alone: the steps other threads reach meanwhile go on at once, with the new hook.
TEST(WriteStepsTest, ReplacingAHookThatIsRunningHoldsNoOtherThreadsStep)
{
    // Only a test whose fault holds a step waits this long.
    constexpr std::chrono::minutes hangGuard(1);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    WriteSteps::setHook([&](WriteSteps::Step, const QString &) {
        std::unique_lock waiting(lock);
        held = true;
        changed.notify_all();
        changed.wait(waiting, [&] { return released; });
    });
    std::thread holder([] { WriteSteps::reach(WriteSteps::Step::rename, QStringLiteral("/held")); });
    {
        std::unique_lock waiting(lock);
        changed.wait(waiting, [&] { return held; });
    }

    std::atomic<pid_t> replacerThread {0};
    std::atomic<int> newHookCalls {0};
    std::thread replacer([&] {
        replacerThread = ::gettid();
        WriteSteps::setHook([&](WriteSteps::Step, const QString &) { ++newHookCalls; });
    });
    // The replacement waits for the held call.
    while (replacerThread == 0 || !sleeps(replacerThread))
        std::this_thread::yield();

    std::future<void> other = std::async(std::launch::async, [] { WriteSteps::reach(WriteSteps::Step::remove, QStringLiteral("/other")); });
    const bool otherWentOn = other.wait_for(hangGuard) == std::future_status::ready;
    {
        const std::lock_guard releasing(lock);
        released = true;
    }
    changed.notify_all();
    holder.join();
    replacer.join();
    other.wait();
    WriteSteps::setHook({});

    EXPECT_TRUE(otherWentOn) << "a step waited behind the replacement of a hook";
    EXPECT_EQ(newHookCalls.load(), 1);
}
