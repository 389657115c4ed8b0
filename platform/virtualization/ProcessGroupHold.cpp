// SPDX-License-Identifier: MIT
#include "ProcessGroupHold.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

ProcessGroupHold::ProcessGroupHold(pid_t group, pid_t keeper)
    : m_group(group)
    , m_keeper(keeper)
{
}

ProcessGroupHold::ProcessGroupHold(ProcessGroupHold &&other) noexcept
    : m_group(std::exchange(other.m_group, 0))
    , m_keeper(std::exchange(other.m_keeper, 0))
{
}

ProcessGroupHold &ProcessGroupHold::operator=(ProcessGroupHold &&other) noexcept
{
    if (this != &other) {
        release();
        m_group = std::exchange(other.m_group, 0);
        m_keeper = std::exchange(other.m_keeper, 0);
    }
    return *this;
}

ProcessGroupHold::~ProcessGroupHold()
{
    release();
}

ProcessGroupHold ProcessGroupHold::join(pid_t leader)
{
    if (leader <= 0)
        return {};
    // The leader may not have made its group yet; a parent may do it for its child until the child runs its
    // program (EACCES then, when the child has made it already).
    ::setpgid(leader, leader);
    // The keeper only joins the group and ends, so vfork: nothing of this process is copied, and this thread goes
    // on once the keeper has ended. No signal handler may run in the keeper, on this thread's stack.
    sigset_t all{};
    sigset_t before{};
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t keeper = ::vfork();
    if (keeper == 0)
        ::_exit(::setpgid(0, leader) == 0 ? 0 : 1);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (keeper < 0)
        return {};
    siginfo_t ending{};
    int waited = 0;
    while ((waited = ::waitid(P_PID, id_t(keeper), &ending, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
    }
    ProcessGroupHold hold(leader, keeper);
    const bool joined = waited == 0 && ending.si_code == CLD_EXITED && ending.si_status == 0;
    // A group of the leader's number is the one the leader made for as long as that number is the leader's own, that
    // is while the leader is a child of ours not yet reaped. Still so now, it was so when the keeper joined.
    siginfo_t leaderState{};
    const bool leaderKept = ::waitid(P_PID, id_t(leader), &leaderState, WEXITED | WNOHANG | WNOWAIT) == 0;
    if (!joined || !leaderKept)
        hold.release();
    return hold;
}

void ProcessGroupHold::release()
{
    if (m_keeper > 0) {
        while (::waitpid(m_keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_keeper = 0;
    m_group = 0;
}
