// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

/**
 * Whether a process was stopped: by a signal (SIGSTOP, SIGTSTP, a terminal)
 * or by a debugger, as /proc tells it for each of its threads ('T' or 't').
 * A stopped process answers nobody, whatever it was asked: this tells a QEMU
 * that stopped from one that waits for a shared folders' server that did.
 *
 * @code
 * if (StoppedProcess::inGroup(daemon.process().processId()))
 *     blameTheServer();
 * @endcode
 */
class StoppedProcess final
{
public:
    /// Whether a thread of the process `processId` is stopped; false when it is gone or has ended.
    static bool isStopped(qint64 processId);
    /**
     * Whether a process of the process group `group` is stopped: a program
     * that leads a group of its own, with what it started (virtiofsd's
     * sandboxed server is its child).
     */
    static bool inGroup(qint64 group);
};
