// SPDX-License-Identifier: MIT
#pragma once

#include "WriteSteps.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

/**
 * Records, while it lives, every step of a write (WriteSteps: renames into
 * place, copies, links, removals, folders made) and whether it ran on the
 * GUI thread, where no write may wait for the disk. Make it while no write
 * runs, and let every write end before it goes.
 *
 * @code
 * const WriteStepThreads steps;
 * waitForOutcome(model.saveState()).get();
 * EXPECT_EQ(steps.onGUIThread(), QStringList());
 * @endcode
 */
class WriteStepThreads
{
public:
    WriteStepThreads()
    {
        WriteSteps::setHook([this](WriteSteps::Step, const QString &path) {
            const bool onGUIThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            const QMutexLocker lock(&m_lock);
            ++m_count;
            if (onGUIThread)
                m_onGUIThread.append(path);
        });
    }
    WriteStepThreads(const WriteStepThreads &) = delete;
    WriteStepThreads &operator=(const WriteStepThreads &) = delete;
    ~WriteStepThreads() { WriteSteps::setHook({}); }

    /// The items the steps taken on the GUI thread acted on.
    QStringList onGUIThread() const
    {
        const QMutexLocker lock(&m_lock);
        return m_onGUIThread;
    }

    /// How many steps were taken, on any thread.
    int count() const
    {
        const QMutexLocker lock(&m_lock);
        return m_count;
    }

private:
    mutable QMutex m_lock;
    QStringList m_onGUIThread;
    int m_count = 0;
};
