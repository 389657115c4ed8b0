// SPDX-License-Identifier: MIT
#pragma once

#include "LibraryInstanceLock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

/**
 * Waits, from the event loop, for an instance that is ending to leave the
 * library: tries the lock a few times a second until it is had, cannot be
 * had at all, or `limit` has passed, and then says how it ended, once. The
 * window of the start that waits stays responsive meanwhile. GUI thread.
 *
 * @code
 * LibraryReleaseWait wait(instance, std::chrono::minutes(2));
 * connect(&wait, &LibraryReleaseWait::ended, ...);
 * wait.start();
 * @endcode
 */
class LibraryReleaseWait final : public QObject
{
    Q_OBJECT

public:
    LibraryReleaseWait(LibraryInstanceLock &instance, std::chrono::milliseconds limit, QObject *parent = nullptr);

    void start();

    /// What a start says when it gave up waiting for the instance that was ending.
    static QString gaveUpText(std::chrono::milliseconds limit);

Q_SIGNALS:
    /// acquired once the library is this start's; heldElsewhere when the limit passed first; unavailable as LibraryInstanceLock says.
    void ended(LibraryInstanceLock::Acquisition acquisition);

private:
    void tryOnce();

    LibraryInstanceLock &m_instance;
    const std::chrono::milliseconds m_limit;
    QTimer m_retry;
    QElapsedTimer m_waited;
};
