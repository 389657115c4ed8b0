// SPDX-License-Identifier: MIT
#pragma once

/**
 * Gives one function the last word when the process crashes: on SIGSEGV,
 * SIGABRT, SIGBUS, SIGFPE or SIGILL it is called once, on the crashing
 * thread, and then the signal goes on to the handler that was there before
 * (a sanitizer's), or to its default action, which ends the process. A
 * crash of another thread meanwhile waits until the function is done. The
 * function must do async-signal-safe work only: it may run while any lock
 * of the process is held.
 */
namespace CrashSignalFlush {

using Flush = void (*)();

/// Installs the handlers; the first call alone counts.
void install(Flush flush);

} // namespace CrashSignalFlush
