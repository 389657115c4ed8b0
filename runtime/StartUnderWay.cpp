// SPDX-License-Identifier: MIT
#include "StartUnderWay.h"

#include "VirtualMachineError.h"

#include <algorithm>

StartUnderWay::StartUnderWay(std::chrono::milliseconds limit, const QString &folder)
    : m_limitLength(limit)
    , m_stillAllowed(limit - limit / 5)
    , m_progress(folder)
{
    // The 1 ms floor matters for tiny limits. For example, 5 ms leaves 4 ms allowed, and 4/8 would
    // give a zero interval.
    m_looks.setInterval(std::max(m_stillAllowed / 8, std::chrono::milliseconds(1)));
    connect(&m_looks, &QTimer::timeout, this, &StartUnderWay::look);
    m_sinceLook.start();
    m_looks.start();
}

void StartUnderWay::look()
{
    // restart() returns the time since the previous look and starts timing the next one.
    const std::chrono::milliseconds sinceLook(m_sinceLook.restart());
    const quint64 steps = m_progress.steps();
    // Still time is never reset. Intervals in which the folder made no new write step add up over
    // the whole start.
    if (steps == m_stepsSeen)
        m_stillTime += sinceLook;
    m_stepsSeen = steps;
    // passLimit() stops the timer, so the limit is passed at most once.
    if (m_stillTime >= m_stillAllowed)
        passLimit();
    Q_EMIT looked();
}

void StartUnderWay::passLimit()
{
    m_looks.stop();
    m_limitPassed = true;
    // What the start waits on is asked at this moment, while the guard still lives.
    if (m_waitingOn)
        m_heldBy = m_waitingOn();
    // Abandoning the waits ends them at once, and requireGoesOn() then throws the limit failure.
    m_waits.abandon();
    Q_EMIT limitPassed();
}

void StartUnderWay::stop()
{
    m_stopRequested = true;
    m_waits.abandon();
}

void StartUnderWay::requireGoesOn() const
{
    if (m_stopRequested)
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError, stoppedText.toString());
    if (m_limitPassed)
        throw m_heldBy ? limitFailure(*m_heldBy) : limitFailure();
}

std::shared_ptr<void> StartUnderWay::waitingOn(std::function<Wait()> told)
{
    m_waitingOn = std::move(told);
    // The start outlives its steps: each holds it while it runs.
    return std::shared_ptr<void>(nullptr, [this](void *) { m_waitingOn = nullptr; });
}

VirtualMachineError StartUnderWay::limitFailure(const QString &underWay) const
{
    // An empty underWay falls back to naming the disk.
    const QString what = underWay.isEmpty() ? QStringLiteral("its files were still being prepared, which waits on the disk that holds its folder")
                                            : underWay;
    return limitFailure(Wait{what, QStringLiteral("Check that this disk answers")});
}

VirtualMachineError StartUnderWay::limitFailure(const Wait &wait) const
{
    // Seconds are rounded up, so a limit of 29.5 s reads "30 seconds".
    return VirtualMachineError(VirtualMachineError::Case::runtimeError,
                               QStringLiteral("The VM did not finish starting within %1 seconds: %2. %3, then start the VM again.")
                                   .arg(QString::number(std::chrono::ceil<std::chrono::seconds>(m_limitLength).count()), wait.underWay, wait.check));
}
