// SPDX-License-Identifier: MIT
#include "CrashSignalFlush.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include <unistd.h>

namespace CrashSignalFlush {

namespace {

    constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
    constexpr int signalCount = int(sizeof crashSignals / sizeof crashSignals[0]);

    Flush installedFlush = nullptr;
    struct sigaction previous[signalCount];
    enum FlushState { notYet, underWay, done };
    std::atomic<int> flushState{notYet};
    std::atomic<pid_t> flushingThread{0};

    int indexOf(int signal)
    {
        for (int index = 0; index < signalCount; ++index)
            if (crashSignals[index] == signal)
                return index;
        return -1;
    }

    void handle(int signal, siginfo_t *info, void *context)
    {
        const int savedError = errno;
        // A crash inside the flush, or a second thread crashing, does not flush again. A second thread waits for the
        // flush under way: its default action would end the process in the middle of it.
        int state = notYet;
        if (flushState.compare_exchange_strong(state, underWay)) {
            flushingThread.store(::gettid());
            installedFlush();
            flushState.store(done);
        } else if (state == underWay && flushingThread.load() != ::gettid()) {
            const timespec moment{0, 1'000'000};
            while (flushState.load() == underWay)
                ::nanosleep(&moment, nullptr);
        }
        errno = savedError;

        const int index = indexOf(signal);
        const struct sigaction before = previous[index];
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(signal, info, context);
            return;
        }
        if (before.sa_handler == SIG_IGN)
            return;
        if (before.sa_handler != SIG_DFL) {
            before.sa_handler(signal);
            return;
        }
        // The default action ends the process once this handler returns: the signal is blocked until then, and a
        // fault that raised it happens again.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        ::sigaction(signal, &defaults, nullptr);
        ::raise(signal);
    }

} // namespace

void install(Flush flush)
{
    static std::once_flag once;
    std::call_once(once, [flush] {
        installedFlush = flush;
        for (int index = 0; index < signalCount; ++index) {
            struct sigaction action {};
            action.sa_sigaction = &handle;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(crashSignals[index], &action, &previous[index]);
        }
    });
}

} // namespace CrashSignalFlush
