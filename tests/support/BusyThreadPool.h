// SPDX-License-Identifier: MIT
#pragma once

#include "WorkerPool.h"

#include <QSemaphore>
#include <QThreadPool>

#include <utility>

/// Keeps the application's worker pool busy until released, so that work handed to it waits.
class BusyThreadPool
{
public:
    BusyThreadPool()
        : m_threads(WorkerPool::instance()->maxThreadCount())
    {
        WorkerPool::instance()->setMaxThreadCount(1);
        WorkerPool::instance()->start([this] { m_gate.acquire(); });
    }
    ~BusyThreadPool()
    {
        release();
        WorkerPool::instance()->waitForDone();
        WorkerPool::instance()->setMaxThreadCount(m_threads);
    }
    BusyThreadPool(const BusyThreadPool &) = delete;
    BusyThreadPool &operator=(const BusyThreadPool &) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate.release();
    }

private:
    int m_threads;
    QSemaphore m_gate;
    bool m_released = false;
};
