// SPDX-License-Identifier: MIT
#include "VirtualMachine.h"

#include <algorithm>
#include <utility>

#include <QMetaEnum>

// The constructor only passes `parent` on to QObject, so a machine begins in the stopped state
// that `m_state` holds.
VirtualMachine::VirtualMachine(QObject *parent)
    : QObject(parent)
{
}

QString VirtualMachine::stateName(State state)
{
    // Reads the key from the Q_ENUM metadata, so a state is named as spelled in the enum:
    // State::paused gives "paused", which requireState() puts into its message.
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

VirtualizationError VirtualMachine::stoppedWhileStarting()
{
    return VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The VM was stopped before it finished starting."));
}

void VirtualMachine::setState(State state)
{
    // Setting the state it already has emits nothing, so stateChanged is sent once for each real
    // change.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void VirtualMachine::requireState(bool allowed, const QString &operation) const
{
    if (!allowed)
        throw VirtualizationError(VirtualizationError::Code::invalidState,
                                  QStringLiteral("The virtual machine cannot %1 while it is %2.").arg(operation, stateName(m_state)));
}

std::chrono::milliseconds VirtualMachine::takeStartWait()
{
    // Exchanging with nullopt clears the time, so one setStartAskedAt() counts for a single start
    // or restore only.
    const std::optional<std::chrono::steady_clock::time_point> asked = std::exchange(m_startAskedAt, std::nullopt);
    if (!asked)
        return std::chrono::milliseconds(0);
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *asked), std::chrono::milliseconds(0));
}
