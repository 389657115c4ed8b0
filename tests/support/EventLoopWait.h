// SPDX-License-Identifier: MIT
#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <chrono>
#include <functional>

namespace EventLoopWait {

/**
 * How long a test waits for an event before it calls the wait a hang: long, since what takes a second on a quiet
 * machine takes many on a busy one under the sanitizers, so it only ends a test whose event never comes. A test
 * waits on the event that ends the work (a signal, a task's end, a state it reaches), never for a time or a count
 * of event-loop rounds; `QSignalSpy::wait` takes `hangGuardMs`.
 */
inline constexpr std::chrono::milliseconds hangGuard = std::chrono::minutes(2);
inline constexpr int hangGuardMs = int(hangGuard.count());

/// Runs the event loop until `condition` holds; false when `timeout` passed first.
inline bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = hangGuard)
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace EventLoopWait
