// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

/**
 * How long a process has been ready to run but waited for a processor, in
 * all since it began (the run queue's wait in /proc/<pid>/schedstat). On a
 * host busy with other work a process may get no processor for seconds: a
 * limit on what the process itself must do leaves that time out.
 *
 * @code
 * const auto before = ProcessorWait::of(qemu.processId()).value_or(0ms);
 * // ... later: the limit is the granted time plus what QEMU waited meanwhile.
 * @endcode
 */
class ProcessorWait final
{
public:
    /// The wait of `processId` (its main thread) so far; none when it cannot be read.
    static std::optional<std::chrono::milliseconds> of(qint64 processId);
};
