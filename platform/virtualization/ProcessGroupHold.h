// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

/**
 * Keeps the number of a helper's process group from going to any other
 * process for as long as the group may be signalled, so that a signal sent
 * to that number reaches only the helper and what it started.
 *
 * The kernel frees a number only once no process uses it, whether as its
 * own id or as the id of its group or session; a process that has ended
 * still uses its group's id until it is reaped. A child of ours joins the
 * group and ends at once, and is reaped only when the hold is released:
 * until then the number cannot be given to a new process, so every process
 * in the group of that number belongs to the group the helper made (the
 * helper itself, whatever it started, and their children, which stay in it
 * after the helper has ended and been reaped). Once released, the number is
 * never to be signalled again. Nothing else in this process may reap a child
 * it did not start (waitpid(-1), SIGCHLD ignored).
 *
 * @code
 * const ProcessGroupHold hold = ProcessGroupHold::join(helper); // still our child, not reaped
 * ::kill(-hold.group(), SIGTERM);
 * @endcode
 */
class ProcessGroupHold final
{
public:
    ProcessGroupHold() = default;
    ProcessGroupHold(ProcessGroupHold &&other) noexcept;
    ProcessGroupHold &operator=(ProcessGroupHold &&other) noexcept;
    ProcessGroupHold(const ProcessGroupHold &) = delete;
    ProcessGroupHold &operator=(const ProcessGroupHold &) = delete;
    /// Releases the hold.
    ~ProcessGroupHold();

    /**
     * Holds the process group that `leader` leads: a child of ours, not yet
     * reaped, that makes a group of its own before it runs its program (it is
     * put in that group here too, whichever comes first). Nothing is held
     * when that cannot be done, or when `leader` was reaped meanwhile, since
     * its number may then be another's.
     */
    static ProcessGroupHold join(pid_t leader);

    /// The id of the group held; 0 when none is.
    pid_t group() const { return m_group; }

    /// Lets the number go, to be given to another process one day: nothing of the group is to be signalled after this.
    void release();

private:
    ProcessGroupHold(pid_t group, pid_t keeper);

    pid_t m_group = 0;
    /// The child of ours that has ended in the group and that keeps its number while it is not reaped.
    pid_t m_keeper = 0;
};
