// SPDX-License-Identifier: MIT
#include "StartUnderWay.h"

#include "VirtualMachineError.h"

StartUnderWay::StartUnderWay(std::chrono::milliseconds limit)
    : m_limitLength(limit)
{
    m_limit.setSingleShot(true);
    QObject::connect(&m_limit, &QTimer::timeout, &m_waits, [this] {
        m_limitPassed = true;
        if (m_waitingOn)
            m_heldBy = m_waitingOn();
        m_waits.abandon();
    });
    // As the machine's own watch, a fifth before the limit: the failure is told within the limit on a busy host too.
    m_limit.start(limit - limit / 5);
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
    const QString what = underWay.isEmpty() ? QStringLiteral("its files were still being prepared, which waits on the disk that holds its folder")
                                            : underWay;
    return limitFailure(Wait{what, QStringLiteral("Check that this disk answers")});
}

VirtualMachineError StartUnderWay::limitFailure(const Wait &wait) const
{
    return VirtualMachineError(VirtualMachineError::Case::runtimeError,
                               QStringLiteral("The VM did not finish starting within %1 seconds: %2. %3, then start the VM again.")
                                   .arg(QString::number(std::chrono::ceil<std::chrono::seconds>(m_limitLength).count()), wait.underWay, wait.check));
}
