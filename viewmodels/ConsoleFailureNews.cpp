// SPDX-License-Identifier: MIT
#include "ConsoleFailureNews.h"

#include "ConsoleDisplayLink.h"

#include <utility>

ConsoleFailureNews::ConsoleFailureNews(Show show)
    : m_show(std::move(show))
{
}

void ConsoleFailureNews::follow(VMRuntimeState state, const std::optional<QString> &failure, const std::optional<QString> &shown)
{
    std::optional<QString> showing = shown;
    const auto drop = [this, &showing](std::optional<QString> &told) {
        if (showing && std::exchange(told, std::nullopt) == showing) {
            showing.reset();
            m_show(std::nullopt);
        }
        told.reset();
    };
    // A display that failed is gone with the run it belonged to.
    if (m_displayFailure && consoleDisplayLink(state) == ConsoleDisplayLink::detach)
        drop(m_displayFailure);
    const std::optional<QString> current = state == VMRuntimeState::error ? failure : std::nullopt;
    if (current == m_machineFailure)
        return;
    // Stopped, started again, or failed anew: why the machine failed before is no longer true.
    if (m_machineFailure)
        drop(m_machineFailure);
    if (current) {
        m_machineFailure = current;
        m_show(current);
    }
}

void ConsoleFailureNews::reportDisplayFailure(VMRuntimeState state, const QString &message)
{
    if (state != VMRuntimeState::running && state != VMRuntimeState::paused)
        return;
    m_show(message);
    m_displayFailure = message;
}
