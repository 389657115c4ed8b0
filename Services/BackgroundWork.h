// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"
#include "WorkerPool.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

/**
 * Runs a blocking function, such as the copy of a disk image of several GiB,
 * on the application's worker pool (WorkerPool), so that the GUI thread stays responsive while
 * the awaiting coroutine waits. The coroutine resumes on its own thread with
 * the function's result; whatever the function throws is rethrown there
 * unchanged (a bare QtConcurrent task would wrap it in QUnhandledException).
 *
 * The function and its arguments are copied and run on another thread: they
 * must not refer to objects confined to the GUI thread.
 *
 * @code
 * co_await BackgroundWork::run(&SparseCopy::copyFile, source, destination);
 * @endcode
 *
 * It takes a function and arguments rather than a lambda on purpose: g++ 12
 * destroys a closure written inside a co_await expression twice, so no lambda
 * may appear there. The closure below is a named local for the same reason.
 */
namespace BackgroundWork {

namespace Detail {

template <typename Result>
struct Outcome {
    std::optional<Result> value;
    std::exception_ptr failure;
};
template <>
struct Outcome<void> {
    std::exception_ptr failure;
};

/// `function(args...)` as a job that hands on what it throws as a value.
template <typename Function, typename... Args>
auto guarded(Function function, Args... args)
{
    using Result = std::invoke_result_t<Function, Args...>;
    return [function, args...]() -> Outcome<Result> {
        try {
            if constexpr (std::is_void_v<Result>) {
                std::invoke(function, args...);
                return Outcome<Result>{nullptr};
            } else {
                return Outcome<Result>{std::invoke(function, args...), nullptr};
            }
        } catch (...) {
            if constexpr (std::is_void_v<Result>)
                return Outcome<Result>{std::current_exception()};
            else
                return Outcome<Result>{std::nullopt, std::current_exception()};
        }
    };
}

template <typename Result>
QCoro::Task<Result> awaited(QFuture<Outcome<Result>> future)
{
    Outcome<Result> outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

/// The folder of the first VM bundle among `args`, whose disk work given that bundle waits on; empty when none is.
template <typename... Args>
QString bundleFolderAmong(const Args &...args)
{
    QString folder;
    const auto take = [&folder](const auto &arg) {
        if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, VMBundle>) {
            if (folder.isEmpty())
                folder = arg.bundleURL;
        }
    };
    (take(args), ...);
    return folder;
}

} // namespace Detail

/**
 * Work handed a VM's bundle waits on the disk that holds it: it goes through
 * that folder's lane (runFor()), so that a VM whose disk stopped answering
 * holds a few workers only. Other work runs on the pool directly.
 */
template <typename Function, typename... Args>
QCoro::Task<std::invoke_result_t<Function, Args...>> run(Function function, Args... args)
{
    const QString folder = Detail::bundleFolderAmong(args...);
    auto job = Detail::guarded(function, args...);
    QFuture<Detail::Outcome<std::invoke_result_t<Function, Args...>>> future
        = folder.isEmpty() ? QtConcurrent::run(WorkerPool::instance(), std::move(job)) : WorkerPool::runFor(folder, std::move(job));
    co_return co_await Detail::awaited(std::move(future));
}

/**
 * As run(), for work that waits on the disk that holds `folder` (a VM's
 * folder, say): the folder's lane keeps it to a few workers
 * (WorkerPool::runFor), so that a folder that stopped answering cannot hold
 * the workers every other VM needs.
 */
template <typename Function, typename... Args>
QCoro::Task<std::invoke_result_t<Function, Args...>> runFor(QString folder, Function function, Args... args)
{
    auto job = Detail::guarded(function, args...);
    QFuture<Detail::Outcome<std::invoke_result_t<Function, Args...>>> future = WorkerPool::runFor(folder, std::move(job));
    co_return co_await Detail::awaited(std::move(future));
}

} // namespace BackgroundWork
