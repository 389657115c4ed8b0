// SPDX-License-Identifier: MIT
#include "SignalWaiter.h"

#include "SignalEmission.h"

void SignalWaiter::watchDestruction(const QObject *object, int key)
{
    // The connection's context is the waiter, so it ends if the waiter is destroyed first.
    connect(object, &QObject::destroyed, this, [this, key] { settle(key); });
}

void SignalWaiter::watchFailedStart(const QProcess *process, int key)
{
    watch(process, &QProcess::errorOccurred, key, [](QProcess::ProcessError error) { return error == QProcess::FailedToStart; });
}

void SignalWaiter::settle(int key)
{
    // Only the first outcome counts: settle(1) then settle(2) keeps 1, and settled() is emitted
    // once.
    if (m_outcome)
        return;
    m_outcome = key;
    Q_EMIT settled();
}

QCoro::Task<std::optional<int>> SignalWaiter::wait(std::chrono::milliseconds timeout)
{
    // An outcome that came before the wait returns at once; after a timeout m_outcome stays empty.
    if (!m_outcome)
        co_await SignalEmission(this, &SignalWaiter::settled, timeout);
    co_return m_outcome;
}
