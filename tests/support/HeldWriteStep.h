// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"
#include "WriteSteps.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <chrono>
#include <functional>

/**
 * Holds the step numbered `index` (counted from 0) of the writes taken off
 * the GUI thread that `filter` picks, until release(). Should the GUI
 * thread wait for the held step, nothing would release it: it lets go by
 * itself after `guard` (a few seconds) and says so (releasedItself()). Make it while
 * no write runs, and let every write end before it goes.
 *
 * @code
 * HeldWriteStep hold(HeldWriteStep::under(bundle.bundleURL), 0);
 * QCoro::Task<> deletion = store.deleteBundleAsync(bundle.id());
 * EventLoopWait::waitUntil([&] { return hold.reached(); });
 * ... ask for what must not land in the middle ...
 * hold.release();
 * @endcode
 */
class HeldWriteStep
{
public:
    using Filter = std::function<bool(WriteSteps::Step step, const QString &path)>;

    HeldWriteStep(Filter filter, int index, std::chrono::milliseconds guard = std::chrono::seconds(3))
        : m_index(index)
    {
        WriteSteps::setHook([this, filter = std::move(filter), guard](WriteSteps::Step step, const QString &path) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread() || !filter(step, path))
                return;
            QMutexLocker lock(&m_lock);
            if (m_count++ != m_index)
                return;
            m_reached = true;
            // Wakes the GUI thread's loop, which waits for this.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
            const QDeadlineTimer deadline(guard);
            while (!m_released) {
                if (!m_releasedCondition.wait(&m_lock, deadline)) {
                    m_releasedItself = true;
                    break;
                }
            }
        });
    }
    /// Holds a step of the writes that put in place or remove the bundle's record (Metadata.json) or its saved state.
    HeldWriteStep(const VMBundle &bundle, int index)
        : HeldWriteStep(recordOrSavedState(bundle), index)
    {
    }
    HeldWriteStep(const HeldWriteStep &) = delete;
    HeldWriteStep &operator=(const HeldWriteStep &) = delete;
    ~HeldWriteStep()
    {
        release();
        WriteSteps::setHook({});
    }

    /// Every step on `folder` or inside it.
    static Filter under(const QString &folder)
    {
        return [folder](WriteSteps::Step, const QString &path) { return path == folder || path.startsWith(folder + QLatin1Char('/')); };
    }

    /// The renames and removals of the bundle's record or of what its saved-state folder holds.
    static Filter recordOrSavedState(const VMBundle &bundle)
    {
        const QString record = bundle.layout().metadataURL();
        const QString savedState = bundle.layout().savedStateDirectoryURL() + QLatin1Char('/');
        return [record, savedState](WriteSteps::Step step, const QString &path) {
            return (step == WriteSteps::Step::rename || step == WriteSteps::Step::remove) && (path == record || path.startsWith(savedState));
        };
    }

    bool reached() const
    {
        const QMutexLocker lock(&m_lock);
        return m_reached;
    }
    bool releasedItself() const
    {
        const QMutexLocker lock(&m_lock);
        return m_releasedItself;
    }
    void release()
    {
        const QMutexLocker lock(&m_lock);
        m_released = true;
        m_releasedCondition.wakeAll();
    }

private:
    const int m_index;
    mutable QMutex m_lock;
    QWaitCondition m_releasedCondition;
    int m_count = 0;
    bool m_reached = false;
    bool m_released = false;
    bool m_releasedItself = false;
};
