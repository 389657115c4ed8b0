// SPDX-License-Identifier: MIT
#include "BundleWriteQueue.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

QCoro::Task<> BundleWriteQueue::run(QString bundleURL, Write write)
{
    const auto guarded = [write = std::move(write)]() -> std::exception_ptr {
        try {
            write();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> previous = m_pending->last.value(bundleURL).done;
    // A failed write hands on its exception as a value, so the next one of its bundle runs all the same.
    const auto afterPrevious = [guarded](const std::exception_ptr &) { return guarded(); };
    QFuture<std::exception_ptr> mine = previous.isValid() && !previous.isFinished()
        ? previous.then(QtFuture::Launch::Async, afterPrevious)
        : QtConcurrent::run(guarded);
    const quint64 serial = ++m_pending->nextSerial;
    m_pending->last.insert(bundleURL, Last{serial, mine});
    const std::shared_ptr<Pending> pending = m_pending;
    const std::exception_ptr failure = co_await mine;
    if (const auto found = pending->last.constFind(bundleURL); found != pending->last.cend() && found->serial == serial)
        pending->last.erase(found);
    if (failure)
        std::rethrow_exception(failure);
}

void BundleWriteQueue::waitFor(const QString &bundleURL) const
{
    QFuture<std::exception_ptr> last = m_pending->last.value(bundleURL).done;
    if (last.isValid())
        last.waitForFinished();
}

bool BundleWriteQueue::isWriting(const QString &bundleURL) const
{
    const QFuture<std::exception_ptr> last = m_pending->last.value(bundleURL).done;
    return last.isValid() && !last.isFinished();
}
