// SPDX-License-Identifier: MIT
#pragma once

#include "VMRuntimeState.h"

#include <QString>

#include <functional>
#include <optional>

/**
 * The failures a console tells only while they are true, alike for every
 * kind of console: why the VM's machine failed, while the VM is in the error
 * state, and a guest display that could not be reached or broke, while the
 * VM runs or is paused. During a start or a restore a display's failure is
 * not told (the display is looked for again once the VM runs, and a start
 * that fails says why itself); it goes once the VM has stopped, as the
 * display it speaks of has gone. Each goes only while it is the message the
 * console shows: a message that replaced it stays. GUI thread only.
 *
 * @code
 * ConsoleFailureNews news([this](const std::optional<QString> &message) { setErrorMessage(message); });
 * news.follow(runtimeState(), failure(), errorMessage());
 * @endcode
 */
class ConsoleFailureNews
{
public:
    /// Puts `message` up as the console's message, or takes the console's message away (none).
    using Show = std::function<void(const std::optional<QString> &message)>;

    explicit ConsoleFailureNews(Show show);

    /**
     * Follows the VM into `state`, in which its machine's failure is
     * `failure` (none when it did not fail), while the console shows
     * `shown`: tells the failure that is new, and takes away what is no
     * longer true.
     */
    void follow(VMRuntimeState state, const std::optional<QString> &failure, const std::optional<QString> &shown);
    /// Tells that the guest's display failed (`message`) while the VM is in `state`, if it runs or is paused.
    void reportDisplayFailure(VMRuntimeState state, const QString &message);

private:
    Show m_show;
    /// The message of a display that failed, and of the machine's failure, while each is told.
    std::optional<QString> m_displayFailure;
    std::optional<QString> m_machineFailure;
};
