// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

/**
 * Whether a process is at work: the processor time it has used (user and
 * system, from /proc/<pid>/stat) and the time its threads waited for a
 * processor (the run delay of /proc/<pid>/task/<tid>/schedstat), compared
 * with what they were when last asked. A process that is still starting on
 * a busy host shows up here as working, also when the host gives it so
 * little processor time that its clock ticks do not advance: it waits for
 * a processor meanwhile. One that waits for something that never comes
 * does neither.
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
    /// What is read of a process at one look.
    struct Sample {
        /// User and system time, in clock ticks.
        qint64 ticks = 0;
        /// Nanoseconds its threads have waited, runnable, for a processor; 0 where the kernel keeps no such count.
        qint64 runDelay = 0;
        bool operator==(const Sample &) const = default;
    };
    /// Reads a process; none when it is gone.
    using Reader = std::function<std::optional<Sample>(qint64 processId)>;

    explicit ProcessorUse(qint64 processId, Reader reader = &ProcessorUse::sampleOf);

    /// Whether the process has used or waited for processor time since the last call (or since construction); false once it is gone.
    bool advanced();

    /// Whether `processId` runs or waits only for a processor now (its state 'R'): at work, however busy the host.
    static bool isRunnable(qint64 processId);

    /// The user and system time `processId` has used, in clock ticks; none when it cannot be read.
    static std::optional<qint64> ticksOf(qint64 processId);

    /// The time the threads of `processId` now alive have waited for a processor, in nanoseconds; none when it cannot be read.
    static std::optional<qint64> runDelayOf(qint64 processId);

    /// runDelayOf() in milliseconds: what a limit on the process's own work leaves out on a busy host.
    static std::optional<std::chrono::milliseconds> waitedFor(qint64 processId);

    /// ticksOf() and runDelayOf() (0 when it cannot be read); none when the process is gone.
    static std::optional<Sample> sampleOf(qint64 processId);

private:
    qint64 m_processId;
    Reader m_reader;
    std::optional<Sample> m_last;
};
