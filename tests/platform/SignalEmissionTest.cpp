// SPDX-License-Identifier: MIT
#include "SignalEmission.h"

#include "EventLoopWait.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

class Sender : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void happened(int value);
};

/// Runs `task` to its end on the event loop; none when it has not ended within a guard against a hang.
template <typename T>
std::optional<T> runToEnd(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool ended = false;
    task.then([&](T value) {
        result = std::move(value);
        ended = true;
    });
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return ended; })) << "the task never ended";
    return result;
}

TEST(SignalEmissionTest, ResumesOnTheSignalTheLimitOrTheSendersEnd)
{
    Sender sender;
    const auto awaitEmission = [](Sender *sender, std::chrono::milliseconds limit) -> QCoro::Task<bool> {
        co_return co_await SignalEmission(sender, &Sender::happened, limit);
    };

    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.happened(3); });
    EXPECT_EQ(runToEnd(awaitEmission(&sender, SignalEmission::noLimit)), std::optional<bool>(true));

    EXPECT_EQ(runToEnd(awaitEmission(&sender, 10ms)), std::optional<bool>(false)) << "the limit ran out";

    auto dying = std::make_unique<Sender>();
    QTimer::singleShot(0, [&dying] { dying.reset(); });
    EXPECT_EQ(runToEnd(awaitEmission(dying.get(), SignalEmission::noLimit)), std::optional<bool>(false))
        << "a sender destroyed before it emitted ends the wait";

    EXPECT_EQ(runToEnd(awaitEmission(nullptr, SignalEmission::noLimit)), std::optional<bool>(false));
}

TEST(SignalEmissionTest, EmissionsQueuedBehindTheOneThatEndedTheWaitAreDropped)
{
    // Two emissions before the event loop runs: the first ends the wait, and the coroutine ends with
    // it. Whatever the second left queued must not reach the wait that has gone.
    Sender sender;
    const auto awaitOnce = [](Sender &sender) -> QCoro::Task<bool> {
        const bool emitted = co_await SignalEmission(&sender, &Sender::happened);
        co_return emitted;
    };
    QTimer::singleShot(0, &sender, [&sender] {
        Q_EMIT sender.happened(1);
        Q_EMIT sender.happened(2);
    });
    EXPECT_EQ(runToEnd(awaitOnce(sender)), std::optional<bool>(true));
    // Later turns, in which a call queued by the second emission would run.
    EXPECT_EQ(runToEnd([]() -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(10ms);
        co_return true;
    }()),
        std::optional<bool>(true));
}

} // namespace

#include "SignalEmissionTest.moc"
