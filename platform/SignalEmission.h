// SPDX-License-Identifier: MIT
#pragma once

#include "QueuedResumption.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <optional>

/**
 * Awaits the next emission of one signal, within a time limit or without
 * one, and resumes on a later turn of the event loop. Unlike QCoro 0.8's
 * signal awaiting, nothing of the wait outlives it: the connection, the
 * timer and a resumption already queued all belong to it (QueuedResumption),
 * so an emission that comes in the turn its time runs out, or a second
 * one queued behind the first, is dropped with the wait. It also resumes
 * when the sender is destroyed, where QCoro's would wait for good.
 *
 * Emissions count from the moment it is made, so make it before starting
 * what emits.
 *
 * @code
 * if (!co_await SignalEmission(process, &QProcess::started, 5s)) ...
 * @endcode
 */
class SignalEmission final
{
public:
    static constexpr std::chrono::milliseconds noLimit{-1};

    template <typename Sender, typename Signal>
    SignalEmission(const Sender *sender, Signal signal, std::chrono::milliseconds limit = noLimit)
    {
        if (!sender) {
            settle(false);
            return;
        }
        QObject::connect(sender, signal, m_resumption.context(), [this](const auto &...) { settle(true); });
        QObject::connect(sender, &QObject::destroyed, m_resumption.context(), [this] { settle(false); });
        if (limit >= std::chrono::milliseconds::zero()) {
            auto *timer = new QTimer(m_resumption.context());
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, m_resumption.context(), [this] { settle(false); });
            timer->start(limit);
        }
    }

    SignalEmission(const SignalEmission &) = delete;
    SignalEmission &operator=(const SignalEmission &) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { m_resumption.suspend(waiting); }
    /// True when the signal came; false when the time ran out or the sender was destroyed first.
    bool await_resume() const noexcept { return m_emitted.value_or(false); }

private:
    void settle(bool emitted)
    {
        if (m_emitted)
            return;
        m_emitted = emitted;
        m_resumption.resumeLater();
    }

    QueuedResumption m_resumption;
    std::optional<bool> m_emitted;
};
