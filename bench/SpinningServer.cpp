// SPDX-License-Identifier: MIT
// Preloaded into a shared folders' server by share_stop_bench: every thread of it that is sent SIGUSR2 spins from then
// on, so the server hangs without being stopped, as one caught in a loop does. Until then it changes nothing.

#include <csignal>

namespace {

[[noreturn]] void spin(int)
{
    for (;;)
        asm volatile("");
}

[[gnu::constructor]] void spinOnRequest()
{
    struct sigaction action {
    };
    action.sa_handler = spin;
    ::sigaction(SIGUSR2, &action, nullptr);
}

} // namespace
