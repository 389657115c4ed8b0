// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <optional>

/**
 * Whether a process is at work: the processor time it has used (user and
 * system, from /proc/<pid>/stat), compared with what it had used when last
 * asked. A process that is still starting on a busy host shows up here as
 * working, one that waits for something that never comes does not.
 *
 * @code
 * ProcessorUse qemuUse(qemu.processId());
 * if (!answered && qemuUse.advanced())
 *     keepWaiting();
 * @endcode
 */
class ProcessorUse final
{
public:
    explicit ProcessorUse(qint64 processId);

    /// Whether the process has used processor time since the last call (or since construction); false once it is gone.
    bool advanced();

    /// Whether `processId` runs or waits only for a processor now (its state 'R'): at work, however busy the host.
    static bool isRunnable(qint64 processId);

    /// The user and system time `processId` has used, in clock ticks; none when it cannot be read.
    static std::optional<qint64> ticksOf(qint64 processId);

private:
    qint64 m_processId;
    std::optional<qint64> m_lastTicks;
};
