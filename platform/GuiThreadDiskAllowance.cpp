// SPDX-License-Identifier: MIT
#include "GuiThreadDiskAllowance.h"

#include <QThread>

namespace {

// innermost heads a per-thread chain linked through m_outer. The constructor pushes and the
// destructor pops, so allowances must end in the reverse order they were made.
thread_local const GuiThreadDiskAllowance *innermost = nullptr;

int currentLoopLevel()
{
    return QThread::currentThread()->loopLevel();
}

} // namespace

GuiThreadDiskAllowance::GuiThreadDiskAllowance(const char *reason)
    : m_reason(reason)
    , m_loopLevel(currentLoopLevel())
    , m_outer(innermost)
{
    innermost = this;
}

GuiThreadDiskAllowance::~GuiThreadDiskAllowance() { innermost = m_outer; }

bool GuiThreadDiskAllowance::isHeld() { return heldReason() != nullptr; }

const char *GuiThreadDiskAllowance::heldReason()
{
    if (!innermost)
        return nullptr;
    const int level = currentLoopLevel();
    // Only an allowance taken at the current loop level counts. One taken at level 0, seen while a
    // dialog's exec() runs at level 1, answers nullptr, so the work dispatched there is a finding.
    for (const GuiThreadDiskAllowance *allowance = innermost; allowance; allowance = allowance->m_outer) {
        if (allowance->m_loopLevel == level)
            return allowance->m_reason;
    }
    return nullptr;
}
