// SPDX-License-Identifier: MIT
#pragma once

#include "GuiThreadDiskCheck.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <chrono>

/**
 * Stands in for a disk that stops answering under `folder`: every disk
 * operation of the file helpers on the folder or inside it, lookups
 * included, made off the GUI thread, waits until answer(), as a call into a
 * FUSE folder whose server hangs would. Should nothing answer, the held
 * calls go on by themselves after `guard` and say so (answeredByGuard()),
 * so that a test that waited for the disk fails rather than hangs. One at a
 * time; it waits for the held calls to leave when it goes.
 *
 * @code
 * UnansweringFolder disk(stalled.bundleURL);
 * ... every other VM's work goes on ...
 * EXPECT_FALSE(disk.answeredByGuard());
 * @endcode
 */
class UnansweringFolder
{
public:
    explicit UnansweringFolder(const QString &folder, std::chrono::milliseconds guard = std::chrono::seconds(60))
    {
        State &state = shared();
        const QMutexLocker lock(&state.lock);
        state.folder = folder;
        state.answered = false;
        state.answeredByGuard = false;
        state.held = 0;
        state.heldEver = 0;
        state.guard = QDeadlineTimer(guard);
        GuiThreadDiskCheck::setGate(&pass);
    }
    UnansweringFolder(const UnansweringFolder &) = delete;
    UnansweringFolder &operator=(const UnansweringFolder &) = delete;
    ~UnansweringFolder()
    {
        answer();
        GuiThreadDiskCheck::setGate(nullptr);
        State &state = shared();
        QMutexLocker lock(&state.lock);
        while (state.held > 0)
            state.left.wait(&state.lock);
    }

    void answer()
    {
        State &state = shared();
        const QMutexLocker lock(&state.lock);
        state.answered = true;
        state.answeredCondition.wakeAll();
    }
    /// Whether the held calls went on because nothing answered within the guard: what the test waited for was the disk.
    bool answeredByGuard() const
    {
        State &state = shared();
        const QMutexLocker lock(&state.lock);
        return state.answeredByGuard;
    }
    /// How many calls have been held so far.
    int heldCalls() const
    {
        State &state = shared();
        const QMutexLocker lock(&state.lock);
        return state.heldEver;
    }
    /// How many workers wait in the folder now.
    int waitingCalls() const
    {
        State &state = shared();
        const QMutexLocker lock(&state.lock);
        return state.held;
    }

private:
    struct State {
        QMutex lock;
        QWaitCondition answeredCondition;
        QWaitCondition left;
        QString folder;
        QDeadlineTimer guard;
        bool answered = true;
        bool answeredByGuard = false;
        int held = 0;
        int heldEver = 0;
    };
    static State &shared()
    {
        static State state;
        return state;
    }

    static void pass(const char *, const QString &path)
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return;
        State &state = shared();
        QMutexLocker lock(&state.lock);
        if (state.answered || !(path == state.folder || path.startsWith(state.folder + QLatin1Char('/'))))
            return;
        ++state.held;
        ++state.heldEver;
        // Wakes the GUI thread's loop, which may wait for this.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        while (!state.answered) {
            if (!state.answeredCondition.wait(&state.lock, state.guard)) {
                state.answeredByGuard = true;
                state.answered = true;
                state.answeredCondition.wakeAll();
            }
        }
        --state.held;
        state.left.wakeAll();
    }
};
