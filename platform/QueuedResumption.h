// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <coroutine>
#include <memory>

/**
 * Resumes a suspended coroutine once, on a later turn of the event loop,
 * through an object that ends with this one. Connect the signals that end
 * a wait with context() as their receiver: once the wait is over and this
 * object has gone, neither those connections nor a resumption still queued
 * can reach it, since Qt drops what was queued for a receiver that is
 * destroyed.
 *
 * QCoro 0.8 awaits a signal through a queued call to the sender instead.
 * The sender outlives the wait, so a call queued behind the wait's time
 * limit, or behind a first emission in the same turn, runs on an awaiter
 * that has already gone.
 */
class QueuedResumption final
{
public:
    QueuedResumption();
    ~QueuedResumption();

    QueuedResumption(const QueuedResumption &) = delete;
    QueuedResumption &operator=(const QueuedResumption &) = delete;

    /// The receiver for the connections that end the wait.
    QObject *context() const { return m_context.get(); }

    /// The coroutine that waits; resumed once resumeLater() has been called, whichever comes first.
    void suspend(std::coroutine_handle<> waiting);

    /// Ends the wait and queues the resumption. Only the first call counts: signals that come later change nothing.
    void resumeLater();

    /// Whether resumeLater() was called.
    bool isEnded() const { return m_ended; }

private:
    void queueResumption();

    std::unique_ptr<QObject> m_context;
    std::coroutine_handle<> m_waiting;
    bool m_ended = false;
};
