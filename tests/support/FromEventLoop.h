// SPDX-License-Identifier: MIT
#pragma once

#include "TaskOutcome.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

/**
 * Runs `work` on the GUI thread from its event loop, as a click or a timer of the application would, and
 * returns once it ended; what it threw is thrown here. The test's own allowance (GuiThreadDiskAllowance, taken
 * for its set-up) does not reach into this loop, so GuiThreadDiskCheck sees every disk operation `work` does.
 */
inline void runFromEventLoop(const std::function<void()> &work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    QTimer::singleShot(0, &loop, [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        loop.quit();
    });
    loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

namespace FromEventLoopDetail {

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<TaskOutcome<T>> &outcome, QEventLoop &loop)
{
    outcome = co_await TaskOutcomeDetail::capture(std::move(task));
    loop.quit();
}

} // namespace FromEventLoopDetail

/**
 * Starts the task `start` makes from the event loop, as a click starts an action, and waits for its end: the
 * part of the action before its first wait runs where the application runs it, so GuiThreadDiskCheck sees it too.
 * Answers the outcome as waitForOutcome() does.
 *
 *     EXPECT_NO_THROW(outcomeFromEventLoop([&] { return coordinator.start(id); }).get());
 */
template <typename Start>
auto outcomeFromEventLoop(Start &&start)
{
    using Value = typename std::invoke_result_t<Start &>::value_type;
    std::optional<TaskOutcome<Value>> outcome;
    std::optional<QCoro::Task<>> settling;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        try {
            settling.emplace(FromEventLoopDetail::settle(start(), outcome, loop));
        } catch (...) {
            // A function that throws before its coroutine exists fails as the task would.
            outcome.emplace();
            outcome->failure = std::current_exception();
            loop.quit();
        }
    });
    loop.exec();
    return std::move(*outcome);
}
