// SPDX-License-Identifier: MIT
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <functional>

/**
 * Runs `work` on the GUI thread from its event loop, as a click or a timer of the application would, and
 * returns once it ended; what it threw is thrown here. A test body runs outside any event loop, so this is how a
 * test makes GuiThreadDiskCheck see the disk operations an action does before its first wait.
 */
inline void runFromEventLoop(const std::function<void()> &work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    QTimer::singleShot(0, &loop, [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        loop.quit();
    });
    loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}
