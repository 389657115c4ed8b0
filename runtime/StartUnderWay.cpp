// SPDX-License-Identifier: MIT
#include "StartUnderWay.h"

#include "VirtualMachineError.h"

StartUnderWay::StartUnderWay(std::chrono::milliseconds limit)
    : m_limitLength(limit)
{
    m_limit.setSingleShot(true);
    QObject::connect(&m_limit, &QTimer::timeout, &m_waits, [this] {
        m_limitPassed = true;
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
        throw limitFailure();
}

VirtualMachineError StartUnderWay::limitFailure(const QString &underWay) const
{
    const QString what = underWay.isEmpty() ? QStringLiteral("its files were still being prepared, which waits on the disk that holds its folder")
                                            : underWay;
    return VirtualMachineError(VirtualMachineError::Case::runtimeError,
                               QStringLiteral("The VM did not finish starting within %1 seconds: %2. Check that this disk answers, then start the VM "
                                              "again.")
                                   .arg(std::chrono::ceil<std::chrono::seconds>(m_limitLength).count())
                                   .arg(what));
}
