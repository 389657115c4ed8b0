// SPDX-License-Identifier: MIT
#include "AbandonableWaits.h"

void AbandonableWaits::abandon()
{
    // The exchange makes repeated calls do nothing, so abandoned() is emitted once.
    if (std::exchange(m_abandoned, true))
        return;
    Q_EMIT abandoned();
}
