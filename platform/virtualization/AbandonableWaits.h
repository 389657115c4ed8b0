// SPDX-License-Identifier: MIT
#pragma once

#include "SignalEmission.h"
#include "SignalWaiter.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

/**
 * The waits of one operation for work that runs elsewhere (a worker's look
 * at a disk that may stall), which all end at once when the operation is
 * abandoned: a start at its time limit, or stopped. The work itself runs on
 * to its end unobserved; what it yields then goes, on a later turn of the
 * event loop, to the `leftover` given with it, which puts it away. A wait
 * begun after abandon() ends at once.
 * GUI thread only.
 *
 * @code
 * std::optional<Files> files = co_await waits.await(makeFiles(), [](Files late) { remove(late); });
 * if (!files)
 *     throw givenUp(); // abandoned meanwhile
 * @endcode
 */
class AbandonableWaits final : public QObject
{
    Q_OBJECT

public:
    AbandonableWaits() = default;

    /// Ends every wait under way, and each later one at once.
    void abandon();
    bool isAbandoned() const { return m_abandoned; }

    /// The work's value, or its failure rethrown; none once the waits were abandoned first.
    template <typename T>
    QCoro::Task<std::optional<T>> await(QCoro::Task<T> work, std::type_identity_t<std::function<void(T)>> leftover = {})
    {
        return awaitWork<T>(std::move(work), std::move(leftover));
    }

    template <typename T>
    QCoro::Task<std::optional<T>> await(QFuture<T> work, std::type_identity_t<std::function<void(T)>> leftover = {})
    {
        return awaitWork<T>(std::move(work), std::move(leftover));
    }

Q_SIGNALS:
    void abandoned();

private:
    enum { workEnded, abandonedFirst };

    template <typename T>
    struct Handover {
        std::optional<T> value;
        std::exception_ptr failure;
        std::function<void(T)> leftover;
        bool ended = false;
        /// The wait ended without it: a value that comes later is the leftover's.
        bool left = false;

        /// On a later turn of the event loop: what carried the value here (a future's watcher, deleted later) has then let go of its copies.
        void putAway()
        {
            if (!value || !leftover)
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [late = *std::exchange(value, std::nullopt), leftover = leftover]() mutable { leftover(std::move(late)); },
                Qt::QueuedConnection);
        }
    };

    template <typename T, typename Work>
    QCoro::Task<std::optional<T>> awaitWork(Work work, std::function<void(T)> leftover)
    {
        const auto handover = std::make_shared<Handover<T>>();
        handover->leftover = std::move(leftover);
        SignalWaiter waiter;
        waiter.watch(this, &AbandonableWaits::abandoned, abandonedFirst);
        waiter.watchDestruction(this, abandonedFirst);
        relay<T>(std::move(work), handover, QPointer<SignalWaiter>(&waiter));
        if (m_abandoned)
            waiter.settle(abandonedFirst);
        if (co_await waiter.wait(SignalEmission::noLimit) != workEnded) {
            handover->left = true;
            // It may have ended in the same turn as the abandon, too late to be taken.
            if (handover->ended)
                handover->putAway();
            co_return std::nullopt;
        }
        if (handover->failure)
            std::rethrow_exception(handover->failure);
        co_return std::move(handover->value);
    }

    template <typename T, typename Work>
    static QCoro::Task<> relay(Work work, std::shared_ptr<Handover<T>> handover, QPointer<SignalWaiter> waiter)
    {
        {
            // The finished work goes first: a task keeps a copy of its value, whose last holder must be the leftover.
            Work owned = std::move(work);
            try {
                handover->value = co_await std::move(owned);
            } catch (...) {
                handover->failure = std::current_exception();
            }
        }
        handover->ended = true;
        if (!handover->left && waiter) {
            waiter->settle(workEnded);
            co_return;
        }
        handover->putAway();
    }

    bool m_abandoned = false;
};
