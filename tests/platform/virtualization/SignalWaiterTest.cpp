// SPDX-License-Identifier: MIT
#include "SignalWaiter.h"

#include "TaskRunner.h"

#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

class Sender : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void happened(int value);
};

TEST(SignalWaiterTest, SettlesOnTheFirstAcceptedSignalEvenBeforeTheWait)
{
    Sender first;
    Sender second;
    SignalWaiter waiter;
    waiter.watch(&first, &Sender::happened, 1, [](int value) { return value == 2; });
    waiter.watch(&second, &Sender::happened, 2);

    Q_EMIT first.happened(1);
    EXPECT_FALSE(waiter.outcome().has_value()) << "the filter refused the first emission";
    Q_EMIT first.happened(2);
    Q_EMIT second.happened(0);
    EXPECT_EQ(TaskRunner::run(waiter.wait(1s)), std::optional<int>(1));
}

TEST(SignalWaiterTest, ResumesWhenTheSenderDiesOrTheTimeRunsOut)
{
    auto sender = std::make_unique<Sender>();
    SignalWaiter dying;
    dying.watch(sender.get(), &Sender::happened, 1);
    dying.watchDestruction(sender.get(), 2);
    QTimer::singleShot(20, [&sender] { sender.reset(); });
    EXPECT_EQ(TaskRunner::run(dying.wait(EventLoopWait::hangGuard)), std::optional<int>(2));

    Sender silent;
    SignalWaiter idle;
    idle.watch(&silent, &Sender::happened, 1);
    EXPECT_EQ(TaskRunner::run(idle.wait(30ms)), std::nullopt);
}

TEST(SignalWaiterTest, AWaitWhoseTimeRanOutLeavesNothingBehindForASignalOfTheSameTurn)
{
    // The signal's timer falls due 1 ms before the wait's limit, and the thread is held past both, so
    // that one turn of the event loop fires the two: the signal first, then the limit. The waiter
    // lives on, and its coroutine goes on to await something else, as a save's progress loop does.
    Sender sender;
    SignalWaiter waiter;
    waiter.watch(&sender, &Sender::happened, 1);
    const auto waitThenAwaitMore = [](Sender &sender, SignalWaiter &waiter) -> QCoro::Task<std::optional<int>> {
        QTimer::singleShot(4ms, Qt::PreciseTimer, &sender, [&sender] { Q_EMIT sender.happened(0); });
        QTimer::singleShot(0, [] { std::this_thread::sleep_for(10ms); });
        const std::optional<int> outcome = co_await waiter.wait(5ms);
        co_await QCoro::sleepFor(20ms);
        co_return outcome;
    };
    const std::optional<int> outcome = TaskRunner::run(waitThenAwaitMore(sender, waiter));
    EXPECT_TRUE(outcome == std::nullopt || outcome == std::optional<int>(1)) << "either the limit or the signal, never anything else";
    EXPECT_EQ(waiter.outcome(), std::optional<int>(1));

    // Waited on again, the waiter answers at once with what it settled on.
    EXPECT_EQ(TaskRunner::run(waiter.wait(5ms)), std::optional<int>(1));
}

} // namespace

#include "SignalWaiterTest.moc"
